#!/bin/bash
# The bash completion of korvel-cli: a table of command lines and what completing the last word
# offers, then every option that `korvel-cli COMMAND --help` prints against what the completion
# offers for that command, both ways, so that the two cannot drift apart.
# Usage: completion_test.sh KORVEL_CLI_BASH KORVEL_CLI
set -u
completion=$1
cli=$2
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The offers for a command line, sorted, one a line; a trailing space starts an empty word.
offers()
{
    local line=$1
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _korvel_cli korvel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect()
{
    local line=$1 wanted
    shift
    wanted=$( (($# == 0)) || printf '%s\n' "$@" | sort)
    local got
    got=$(offers "$line")
    [[ $got == "$wanted" ]] || fail "'$line' offers [${got//$'\n'/ }], not [${wanted//$'\n'/ }]"
}

files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
touch "$files/checked.jsonl" "$files/checked.kv" "$files/other.csv" "$files/with space.txt"
mkdir "$files/checks"

expect "korvel-cli ch" check
expect "korvel-cli s" summary serve
expect "korvel-cli w" watch web
expect "korvel-cli " check convert judge summary watch pool serve web pool-copy help --help --version
expect "korvel-cli --v" --version
expect "korvel-cli check --fo" --for --format
expect "korvel-cli check --format " table tsv csv json txt
expect "korvel-cli check --stri" --strict
expect "korvel-cli check --format c" csv
expect "korvel-cli summary --format " text json
expect "korvel-cli summary $files/checked.jsonl --format j" json
expect "korvel-cli summary --format = " text json
expect "korvel-cli summary --format = t" text
expect "korvel-cli check --protocols " http https socks4 socks5
expect "korvel-cli check --protocols http,so" http,socks4 http,socks5
expect "korvel-cli check --protocols socks5,http,h" socks5,http,https
expect "korvel-cli summary $files/checked.j" "$files/checked.jsonl"
expect "korvel-cli summary $files/check" "$files/checked.jsonl" "$files/checked.kv" \
    "$files/checks"
expect "korvel-cli summary $files/wi" "$files/with space.txt"
expect "korvel-cli convert $files/checked.jsonl $files/o" "$files/other.csv"
expect "korvel-cli check -o $files/o" "$files/other.csv"
expect "korvel-cli check --ca-file $files/o" "$files/other.csv"
expect "korvel-cli check -- --fo"
expect "korvel-cli check --drop-timeouts $files/o" "$files/other.csv"
expect "korvel-cli summary --wo"
expect "korvel-cli summary --st"
expect "korvel-cli convert --fo"
expect "korvel-cli judge --fo"
expect "korvel-cli judge --li" --listen
expect "korvel-cli judge --listen "
expect "korvel-cli check -j "
expect "korvel-cli check --judge "
expect "korvel-cli help "
expect "korvel-cli nonsense --fo"
expect "korvel-cli web --to" --token-file
expect "korvel-cli web --token-file $files/o" "$files/other.csv"
expect "korvel-cli web --listen "
expect "korvel-cli web --allow-origin "

# Every command the overview names is offered first.
while read -r command _; do
    [[ $(offers "korvel-cli $command") == *"$command"* ]] ||
        fail "the command $command of --help is not offered"
done < <("$cli" --help | sed -n '/^Commands:/,/^$/p' | grep -E '^  [a-z]')

# The names in the option column of an options section: "  -o, --output <OUTPUT>  Write ...".
help_options()
{
    "$cli" "$1" --help | grep -E '^  -' | sed -E 's/^  //; s/  .*//; s/ <[^>]*>//g; s/, /\n/g'
}

for command in check convert judge summary web; do
    named=$(help_options "$command" | sort)
    [[ -n $named ]] || fail "$command --help names no option"
    for option in $named; do
        offers "korvel-cli $command $option" | grep -qxe "$option" ||
            fail "$command: $option is in --help but not completed"
    done
    offered=$(offers "korvel-cli $command -")
    for option in $offered; do
        grep -qxe "$option" <<<"$named" || fail "$command: $option is completed but not in --help"
    done
done

# A value of a fixed set shows in the option column as <a|b|c>, or as a list <a,b,c> to choose
# from: completing after the option offers exactly those.
for command in check convert judge summary web; do
    while read -r option values; do
        IFS='|,' read -ra choices <<<"$values"
        expect "korvel-cli $command $option " "${choices[@]}"
    done < <("$cli" "$command" --help | grep -E '^  -' | sed -E 's/  [^ -].*//' |
        sed -nE 's/.*(--[a-z-]+) <([a-z0-9]+([|,][a-z0-9]+)+)>.*/\1 \2/p')
done

((failures == 0)) || exit 1
echo "all completions as expected"
