// The least a checker can do over a farm, to tell the farm's limits from the checker's: for
// every "address:port" line of a list, one GET of the test page through the proxy, at most N in
// flight, one curl multi handle driven by epoll on each core, as libcurl's own multi-socket
// examples do. It writes nothing but a count; end_to_end times it beside korvel-cli on the same
// farm and list.
#include <curl/curl.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Loop {
    int epoll = -1;
    CURLM *multi = nullptr;
    long timeoutMs = -1;
};

int onSocket(CURL *, curl_socket_t socket, int what, void *user, void *)
{
    auto *loop = static_cast<Loop *>(user);
    if (what == CURL_POLL_REMOVE) {
        epoll_ctl(loop->epoll, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event {};
    event.data.fd = socket;
    event.events
        = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    if (epoll_ctl(loop->epoll, EPOLL_CTL_MOD, socket, &event) != 0)
        epoll_ctl(loop->epoll, EPOLL_CTL_ADD, socket, &event);
    return 0;
}

int onTimer(CURLM *, long timeoutMs, void *user)
{
    static_cast<Loop *>(user)->timeoutMs = timeoutMs;
    return 0;
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

CURL *transferFor(const std::string &proxy, const std::string &url, long timeoutMs)
{
    CURL *easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, ("http://" + proxy).c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
    return easy;
}

// Checks every stride-th line from `first`, at most inFlight at once.
void run(const std::vector<std::string> &proxies, size_t first, size_t stride, int inFlight,
    const std::string &url, long timeoutMs, std::atomic<long> &working)
{
    Loop loop;
    loop.epoll = epoll_create1(EPOLL_CLOEXEC);
    loop.multi = curl_multi_init();
    curl_multi_setopt(loop.multi, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(loop.multi, CURLMOPT_SOCKETDATA, &loop);
    curl_multi_setopt(loop.multi, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(loop.multi, CURLMOPT_TIMERDATA, &loop);
    size_t next = first;
    int running = 0;
    int active = 0;
    epoll_event events[256];
    for (;;) {
        while (active < inFlight && next < proxies.size()) {
            curl_multi_add_handle(loop.multi, transferFor(proxies[next], url, timeoutMs));
            next += stride;
            ++active;
        }
        if (active == 0)
            break;
        const int ready = epoll_wait(loop.epoll, events, 256,
            loop.timeoutMs < 0 ? 1000 : int(std::min(loop.timeoutMs, 1000L)));
        if (ready <= 0) {
            curl_multi_socket_action(loop.multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        for (int i = 0; i < ready; ++i) {
            const int action = ((events[i].events & EPOLLIN) ? CURL_CSELECT_IN : 0)
                | ((events[i].events & EPOLLOUT) ? CURL_CSELECT_OUT : 0)
                | ((events[i].events & EPOLLERR) ? CURL_CSELECT_ERR : 0);
            curl_multi_socket_action(loop.multi, events[i].data.fd, action, &running);
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(loop.multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            long status = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
            if (message->data.result == CURLE_OK && status == 200)
                ++working;
            curl_multi_remove_handle(loop.multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
            --active;
        }
    }
    curl_multi_cleanup(loop.multi);
    close(loop.epoll);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LIST IN-FLIGHT TIMEOUT-MS TEST-SERVER\n", argv[0]);
        return 2;
    }
    std::vector<std::string> proxies;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);) {
        if (!line.empty())
            proxies.push_back(line);
    }
    const int inFlight = std::max(1, std::atoi(argv[2]));
    const long timeoutMs = std::max(1L, std::atol(argv[3]));
    const std::string url = std::string("http://") + argv[4] + "/Korvex.html";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const size_t loops
        = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, size_t(std::max(inFlight, 1)));
    std::atomic<long> working { 0 };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < loops; ++i) {
        const int share = int((inFlight + loops - 1 - i) / loops);
        threads.emplace_back(
            [&, i, share] { run(proxies, i, loops, share, url, timeoutMs, working); });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::printf("%zu proxies checked, %ld working\n", proxies.size(), working.load());
    curl_global_cleanup();
    return 0;
}
