# Bash completion for korvel-cli: its commands, each command's options, the values of the options
# that take one of a fixed set, and file names where a command reads or writes a file.

# The words of the list that start with the word being completed.
_korvel_cli_offer()
{
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

# File names: bash-completion's when it is loaded, bash's own otherwise.
_korvel_cli_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

# The options of a command, as its parser in command_line.cpp declares them.
_korvel_cli_options()
{
    local help="-h --help --help-all"
    case $1 in
        check)
            echo "-o --output -j --threads -t --timeout --protocols --test-server --test-url" \
                "--https-test-server --ca-file --proxy-ca-file --insecure-proxy --retries" \
                "--judge --lookup-host --location-db --strict --target --targets-file --speed" \
                "--drop-timeouts --working-only --for --format --passes --stream $help"
            ;;
        convert) echo "$help" ;;
        judge) echo "--listen $help" ;;
        summary) echo "--format $help" ;;
        pool) echo "--min-uptime --protocol --anonymity --working-only --for --format --vantage" \
            "--all-vantages $help" ;;
        pool-copy) echo "$help" ;;
        serve) echo "--pool --listen --pick --protocol --auth --allow-private --metrics --vantage" \
            "$help" ;;
        web) echo "--pool --listen --token-file --show-logins --allow-origin $help" ;;
        watch)
            echo "--pool --sources-file --every --recheck-after --exit-on-error --vantage --lease" \
                "-j --threads" \
                "-t --timeout --protocols" \
                "--test-server --test-url --https-test-server --ca-file --proxy-ca-file" \
                "--insecure-proxy --retries --judge --lookup-host" \
                "--location-db --strict --target --targets-file --speed --metrics $help"
            ;;
    esac
}

# Completes the value of the option for the command; false when the option takes no value.
_korvel_cli_value()
{
    local command=$1 option=$2 cur=$3
    case $command:$option in
        check:-o | check:--output | check:--ca-file | check:--proxy-ca-file | check:--location-db | \
            watch:--pool | watch:--sources-file | watch:--ca-file | watch:--proxy-ca-file | watch:--location-db | serve:--pool)
            _korvel_cli_files "$cur"
            ;;
        web:--pool | web:--token-file)
            _korvel_cli_files "$cur"
            ;;
        check:--format)
            _korvel_cli_offer "table tsv csv json txt" "$cur"
            ;;
        summary:--format)
            _korvel_cli_offer "text json" "$cur"
            ;;
        pool:--format)
            _korvel_cli_offer "txt csv json" "$cur"
            ;;
        pool:--protocol | serve:--protocol)
            _korvel_cli_offer "http https socks4 socks5" "$cur"
            ;;
        pool:--anonymity)
            _korvel_cli_offer "transparent anonymous elite" "$cur"
            ;;
        pool:--min-uptime | serve:--listen | serve:--auth | serve:--metrics | watch:--metrics | \
            web:--listen | web:--allow-origin)
            COMPREPLY=()
            ;;
        serve:--pick)
            _korvel_cli_offer "fastest round-robin random" "$cur"
            ;;
        watch:--every | watch:--recheck-after | watch:--lease)
            _korvel_cli_offer "30s 1m 10m 1h" "$cur"
            ;;
        check:--protocols | watch:--protocols)
            # A list separated by commas: the names after the last comma, each not given yet.
            local done=${cur%"${cur##*,}"} name names=
            for name in http https socks4 socks5; do
                [[ ,$done == *,$name,* ]] || names+=" $done$name"
            done
            compopt -o nospace 2>/dev/null
            _korvel_cli_offer "$names" "$cur"
            ;;
        check:-j | check:--threads | check:-t | check:--timeout | check:--test-server | \
            check:--test-url | check:--https-test-server | check:--judge | check:--lookup-host | \
            judge:--listen | watch:-j | watch:--threads | watch:-t | watch:--timeout | \
            watch:--test-server | watch:--test-url | watch:--https-test-server | watch:--judge | \
            watch:--lookup-host | check:--target | check:--speed | check:--for | watch:--target | \
            watch:--speed | pool:--for)
            COMPREPLY=()
            ;;
        *)
            return 1
            ;;
    esac
    return 0
}

_korvel_cli()
{
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    if ((COMP_CWORD == 1)); then
        _korvel_cli_offer "check convert judge summary watch pool serve web pool-copy help --help --version" "$cur"
        return
    fi
    local command=${COMP_WORDS[1]}
    case $command in
        check | convert | judge | summary | watch | pool | serve | web) ;;
        *) return ;;
    esac

    # --option=value reaches a completion as three words: the option, "=" and the value.
    if [[ $cur == = ]]; then
        _korvel_cli_value "$command" "$prev" "" && return
    elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
        _korvel_cli_value "$command" "${COMP_WORDS[COMP_CWORD - 2]}" "$cur" && return
    elif _korvel_cli_value "$command" "$prev" "$cur"; then
        return
    fi

    local i
    for ((i = 2; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            [[ $command == judge ]] || _korvel_cli_files "$cur"
            return
        fi
    done
    if [[ $cur == -* ]]; then
        _korvel_cli_offer "$(_korvel_cli_options "$command")" "$cur"
    elif [[ $command != judge ]]; then
        _korvel_cli_files "$cur"
    fi
}

complete -F _korvel_cli korvel-cli
