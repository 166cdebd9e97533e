// The pool's page: the counts, the five charts and a table of the proxies, each a page of the
// API's answers; the filters, the order and the page live in the address's fragment.
'use strict';

const TEXTS = {
  zh: {
    title: 'Korvel 代理池', token: '令牌', logIn: '登录', search: '搜索', status: '状态',
    protocol: '协议', anonymity: '匿名度', country: '国家', maxDelay: '最大延迟', ms: '毫秒',
    copyList: '复制为列表', copied: '已复制 %1 行', previous: '上一页', next: '下一页',
    page: '第 %1 / %2 页', total: '总数 %1', works: '可用 %1', failed: '失败 %1',
    untested: '未测 %1', shown: '已显示 %1', all: '全部', any: '任意', statusWorks: '可用',
    statusFailed: '失败', statusUntested: '未测', delays: '延迟分布', statuses: '状态',
    countries: '可用代理最多的国家', protocols: '协议', anonymities: '匿名度',
    address: '地址', port: '端口', province: '省份', city: '城市', delay: '延迟',
    uptime: '在线率', lastChecked: '上次检测', at: '时间', timedOut: '响应超时',
    uptimeByHour: '每小时在线率', lastChecks: '最近检测', unreadable: '无法读取代理池：%1',
    transparent: '透明', anonymous: '匿名', elite: '高匿', unknown: '未知',
    not_checked: '未测', answered: '有响应', works_: '可用', content_mismatch: '内容不符',
    auth_required: '需要认证', auth_failed: '认证失败', refused: '拒绝连接', timeout: '超时',
    bad_gateway: '网关错误', http_error: '回复异常', not_proxy: '协议不符', invalid: '地址无效',
  },
  en: {
    title: 'Korvel pool', token: 'Token', logIn: 'Log in', search: 'Search', status: 'Status',
    protocol: 'Protocols', anonymity: 'Anonymity', country: 'Country', maxDelay: 'Max delay',
    ms: 'ms', copyList: 'Copy as list', copied: '%1 lines copied', previous: 'Previous',
    next: 'Next', page: 'Page %1 of %2', total: 'Total %1', works: 'Working %1',
    failed: 'Failed %1', untested: 'Not checked %1', shown: 'Shown %1', all: 'All', any: 'Any',
    statusWorks: 'Working', statusFailed: 'Failed', statusUntested: 'Not checked',
    delays: 'Delays', statuses: 'Status', countries: 'Countries with most working proxies',
    protocols: 'Protocols', anonymities: 'Anonymity', address: 'Address', port: 'Port',
    province: 'Province', city: 'City', delay: 'Delay', uptime: 'Uptime',
    lastChecked: 'Last checked', at: 'Time', timedOut: 'Timed out',
    uptimeByHour: 'Uptime by hour', lastChecks: 'Last checks', unreadable: 'Cannot read the pool: %1',
    transparent: 'Transparent', anonymous: 'Anonymous', elite: 'Elite', unknown: 'Unknown',
    not_checked: 'Not checked', answered: 'Answered', works_: 'Works',
    content_mismatch: 'Content mismatch', auth_required: 'Login required',
    auth_failed: 'Login refused', refused: 'Refused', timeout: 'Timed out',
    bad_gateway: 'Bad gateway', http_error: 'HTTP error', not_proxy: 'Not a proxy',
    invalid: 'Invalid address',
  },
};
const T = document.documentElement.lang.startsWith('en') ? TEXTS.en : TEXTS.zh;
const PAGE_SIZE = 100;
const COPY_LIMIT = 100000;
const PROTOCOLS = ['http', 'https', 'socks4', 'socks5'];
const ANONYMITIES = ['transparent', 'anonymous', 'elite'];
const FILTERS = ['text', 'status', 'protocol', 'anonymity', 'country', 'max_delay'];
// The table's columns: the field shown, and the API's order for a click on the header.
const COLUMNS = [
  ['address', 'address'], ['port', 'port'], ['country', 'country'], ['province', null],
  ['city', null], ['delay', 'delay'], ['status', null], ['protocols', null],
  ['anonymity', null], ['uptime', 'uptime'], ['lastChecked', 'last_checked'],
];

const $ = (id) => document.getElementById(id);
const text = (key, ...values) => values.reduce((s, v, i) => s.replace('%' + (i + 1), v), T[key] ?? key);
const statusName = (code) => T[code === 'works' ? 'works_' : code] ?? code;

function element(tag, content, attributes = {}) {
  const e = document.createElement(tag);
  if (content !== undefined && content !== null) e.textContent = String(content);
  for (const [name, value] of Object.entries(attributes)) e.setAttribute(name, value);
  return e;
}

function svgElement(tag, attributes = {}, content) {
  const e = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [name, value] of Object.entries(attributes)) e.setAttribute(name, value);
  if (content !== undefined) e.textContent = String(content);
  return e;
}

// The view's state, read from and written to the fragment: #status=works&page=2&sort=-delay,
// and the proxy whose detail is open (#proxy=1.2.3.4:8080).
function readState() {
  const params = new URLSearchParams(location.hash.slice(1));
  const state = { filters: {}, page: Math.max(1, parseInt(params.get('page') || '1', 10) || 1),
    sort: params.get('sort') || '', proxy: params.get('proxy') || '' };
  for (const name of FILTERS) if (params.get(name)) state.filters[name] = params.get(name);
  return state;
}

function writeState(state) {
  const params = new URLSearchParams(state.filters);
  if (state.sort) params.set('sort', state.sort);
  if (state.page > 1) params.set('page', String(state.page));
  if (state.proxy) params.set('proxy', state.proxy);
  const hash = params.toString();
  if (location.hash.slice(1) !== hash) history.replaceState(null, '', hash ? '#' + hash : location.pathname);
}

async function api(path, params) {
  const query = new URLSearchParams(params).toString();
  const reply = await fetch(path + (query ? '?' + query : ''), { credentials: 'same-origin' });
  if (reply.status === 401) throw Object.assign(new Error('unauthorized'), { unauthorized: true });
  if (!reply.ok) {
    const body = await reply.json().catch(() => ({}));
    throw new Error(body.error ? body.error.message : String(reply.status));
  }
  return reply;
}

function fillSelect(select, options) {
  select.replaceChildren(...options.map(([value, label]) => element('option', label, { value })));
}

function setUpFilters(state) {
  fillSelect($('f-status'), [['', T.all], ['works', T.statusWorks], ['failed', T.statusFailed],
    ['not_checked', T.statusUntested]]);
  fillSelect($('f-protocol'), [['', T.any], ...PROTOCOLS.map((p) => [p, p.toUpperCase()])]);
  fillSelect($('f-anonymity'), [['', T.any], ...ANONYMITIES.map((a) => [a, T[a]])]);
  const fields = { text: 'f-text', status: 'f-status', protocol: 'f-protocol',
    anonymity: 'f-anonymity', country: 'f-country', max_delay: 'f-max-delay' };
  for (const [name, id] of Object.entries(fields)) {
    $(id).value = state.filters[name] || '';
    $(id).addEventListener('change', () => {
      const value = $(id).value.trim();
      if (value) state.filters[name] = value; else delete state.filters[name];
      state.page = 1;
      refresh(state);
    });
  }
  $('filters').addEventListener('submit', (event) => event.preventDefault());
  $('previous').addEventListener('click', () => { state.page -= 1; showPage(state); });
  $('next').addEventListener('click', () => { state.page += 1; showPage(state); });
  $('copy').addEventListener('click', () => copyList(state));
}

function showCounts(counts, filtered) {
  $('count-total').textContent = text('total', counts.total);
  $('count-works').textContent = text('works', counts.works);
  $('count-failed').textContent = text('failed', counts.failed);
  $('count-untested').textContent = text('untested', counts.untested);
  $('count-shown').textContent = text('shown', counts.shown);
  $('count-shown').hidden = !filtered;
}

// A chart of labelled bars, one a line, each with its count.
function barChart(id, title, figures) {
  const box = element('div', null, { class: 'chart', id });
  box.append(element('h3', title));
  const largest = Math.max(1, ...figures.map((f) => f.count));
  const line = 18, labelWidth = 110, barWidth = 150;
  const svg = svgElement('svg', { viewBox: `0 0 ${labelWidth + barWidth + 50} ${line * figures.length + 4}`,
    role: 'img' });
  figures.forEach((figure, i) => {
    const y = i * line + 2;
    const group = svgElement('g', { 'data-label': figure.key ?? figure.label, 'data-count': figure.count });
    group.append(svgElement('text', { x: 0, y: y + 12, 'font-size': 11 }, figure.label));
    group.append(svgElement('rect', { x: labelWidth, y: y + 2, height: line - 6,
      width: Math.max(figure.count > 0 ? 1 : 0, (figure.count / largest) * barWidth), fill: '#4a7fd0' }));
    group.append(svgElement('text', { x: labelWidth + barWidth + 4, y: y + 12, 'font-size': 11 }, figure.count));
    svg.append(group);
  });
  box.append(svg);
  return box;
}

function showCharts(stats) {
  const delays = stats.delays.map((d) => ({ key: String(d.from_ms), count: d.count,
    label: d.to_ms === null ? `≥${d.from_ms} ${T.ms}` : `${d.from_ms}–${d.to_ms} ${T.ms}` }));
  const statuses = Object.entries(stats.statuses).map(([code, count]) => ({ key: code, label: statusName(code), count }));
  const countries = stats.countries.map((c) => ({ label: c.country, count: c.count }));
  const protocols = PROTOCOLS.map((p) => ({ key: p, label: p.toUpperCase(), count: stats.protocols[p] }));
  const anonymities = [...ANONYMITIES, 'unknown'].map((a) => ({ key: a, label: T[a], count: stats.anonymity[a] }));
  $('charts').replaceChildren(barChart('chart-delays', T.delays, delays),
    barChart('chart-statuses', T.statuses, statuses), barChart('chart-countries', T.countries, countries),
    barChart('chart-protocols', T.protocols, protocols), barChart('chart-anonymity', T.anonymities, anonymities));
  $('countries').replaceChildren(...stats.countries.map((c) => element('option', null, { value: c.country })));
}

function cellsOf(proxy) {
  const delay = proxy.status === 'timeout' ? T.timedOut : proxy.delay_ms ?? '';
  return {
    address: proxy.address, port: proxy.port, country: proxy.country, province: proxy.province,
    city: proxy.city, delay, status: proxy.status ? statusName(proxy.status) : T.not_checked,
    protocols: (proxy.protocols || []).map((p) => p.toUpperCase()).join(', '),
    anonymity: proxy.anonymity ? T[proxy.anonymity] ?? proxy.anonymity : '',
    uptime: proxy.uptime_day === null ? '' : proxy.uptime_day + '%',
    lastChecked: proxy.last_checked ? proxy.last_checked.replace('T', ' ').replace('Z', '') : '',
  };
}

function showHeaders(state) {
  $('headers').replaceChildren(...COLUMNS.map(([key, sort]) => {
    const arrow = state.sort === sort ? ' ▲' : state.sort === '-' + sort ? ' ▼' : '';
    const th = element('th', T[key] + arrow, sort ? { class: 'sortable', 'data-sort': sort } : {});
    if (sort) th.addEventListener('click', () => {
      state.sort = state.sort === sort ? '-' + sort : sort;
      state.page = 1;
      showPage(state);
    });
    return th;
  }));
}

async function showPage(state) {
  const reply = await api('/api/proxies', { ...state.filters, ...(state.sort ? { sort: state.sort } : {}),
    offset: (state.page - 1) * PAGE_SIZE, limit: PAGE_SIZE });
  const page = await reply.json();
  const pages = Math.max(1, Math.ceil(page.total / PAGE_SIZE));
  if (state.page > pages) { state.page = pages; return showPage(state); }
  writeState(state);
  showHeaders(state);
  $('rows').replaceChildren(...page.proxies.map((proxy) => {
    const cells = cellsOf(proxy);
    const row = element('tr', null, { 'data-address': proxy.address, 'data-port': proxy.port });
    row.append(...COLUMNS.map(([key]) => element('td', cells[key])));
    row.addEventListener('click', () => {
      state.proxy = nameOf(proxy);
      writeState(state);
      showDetail(state.proxy);
    });
    return row;
  }));
  $('page-info').textContent = text('page', state.page, pages);
  $('previous').disabled = state.page <= 1;
  $('next').disabled = state.page >= pages;
}

// Uptime over the hours of the week that have checks, as bars of the share that worked.
function uptimeChart(hours) {
  const width = 6, height = 60;
  const svg = svgElement('svg', { viewBox: `0 0 ${Math.max(1, hours.length) * width} ${height + 2}`,
    class: 'uptime', role: 'img' });
  hours.forEach((hour, i) => {
    const share = hour.checks ? hour.worked / hour.checks : 0;
    const bar = svgElement('rect', { x: i * width, y: height - share * height, width: width - 1,
      height: Math.max(1, share * height), fill: share >= 0.5 ? '#3a9' : '#d54' });
    bar.append(svgElement('title', {}, `${hour.from} ${hour.worked}/${hour.checks}`));
    svg.append(bar);
  });
  return svg;
}

const nameOf = (proxy) => (proxy.address.includes(':') ? `[${proxy.address}]:${proxy.port}` : `${proxy.address}:${proxy.port}`);

async function showDetail(name) {
  const detail = await (await api('/api/proxies/' + encodeURIComponent(name))).json();
  $('detail').hidden = false;
  $('detail-title').textContent = name;
  $('detail-uptime').replaceChildren(element('h3', T.uptimeByHour), uptimeChart(detail.uptime_by_hour),
    element('h3', T.lastChecks));
  $('detail-headers').replaceChildren(...['at', 'status', 'delay', 'protocols', 'anonymity'].map((k) => element('th', T[k])));
  $('detail-rows').replaceChildren(...detail.checks.map((check) => {
    const row = element('tr');
    row.append(element('td', check.at.replace('T', ' ').replace('Z', '')), element('td', statusName(check.status)),
      element('td', check.delay_ms ?? ''), element('td', check.protocols.map((p) => p.toUpperCase()).join(', ')),
      element('td', check.anonymity === 'unknown' ? '' : T[check.anonymity]));
    return row;
  }));
  $('detail').scrollIntoView();
}

async function copyList(state) {
  const reply = await api('/api/proxies', { ...state.filters, ...(state.sort ? { sort: state.sort } : {}),
    format: 'txt', limit: COPY_LIMIT });
  const list = await reply.text();
  const lines = list ? list.split('\r\n').length - 1 : 0;
  const area = $('list');
  area.value = list;
  area.hidden = false;
  try {
    await navigator.clipboard.writeText(list);
  } catch {
    area.select();
    document.execCommand('copy');
  }
  $('copied').textContent = text('copied', lines);
}

async function refresh(state) {
  try {
    const stats = await (await api('/api/stats', state.filters)).json();
    showCounts(stats.counts, Object.keys(state.filters).length > 0);
    showCharts(stats);
    await showPage(state);
    if (state.proxy) await showDetail(state.proxy);
    $('main').hidden = false;
    $('login').hidden = true;
  } catch (error) {
    if (error.unauthorized) {
      $('login').hidden = false;
      $('main').hidden = true;
    } else {
      $('copied').textContent = text('unreadable', error.message);
    }
  }
  document.body.dataset.ready = '1';
}

function start() {
  document.title = T.title;
  $('title').textContent = T.title;
  for (const e of document.querySelectorAll('[data-text]')) e.textContent = T[e.dataset.text];
  const state = readState();
  setUpFilters(state);
  refresh(state);
  window.addEventListener('hashchange', () => {
    const next = readState();
    Object.assign(state, next);
    refresh(state);
  });
}

start();
