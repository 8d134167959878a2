# bash completion for orvanta, the DORizuver client.
_orvanta()
{
    local cur prev words cword
    _init_completion || return
    local common="--host --port --user --password-file --timeout --tls --fingerprint --quiet --verbose --help --version"
    local command="" w
    for w in "${words[@]:1:cword-1}"; do
        case $w in
            burn|upload|image|copy|blank|status|sessions|cancel) command=$w; break ;;
        esac
    done
    case $prev in
        --host) _known_hosts_real -- "$cur"; return ;;
        --port|--timeout|--fingerprint|--copies|--speed|--writer|--volume-id|--session|--user) return ;;
        --password-file|--image|-o|--output) _filedir; return ;;
        --medium) COMPREPLY=($(compgen -W "CD-R CD-RW DVD-R DVD-RW DVD+R DVD+RW" -- "$cur")); return ;;
    esac
    local options=""
    case $command in
        "") COMPREPLY=($(compgen -W "$common burn upload image copy blank status sessions cancel help" -- "$cur")); return ;;
        burn) options="--audio --image --copies --speed --medium --multi --verify --volume-id --writer --offline --session --replace" ;;
        upload) options="--session --replace --audio --image" ;;
        image) options="--output -o --volume-id" ;;
        copy) options="--copies --speed --medium --verify --writer --multi" ;;
        blank) options="--speed --writer"; [[ $cur != -* ]] && COMPREPLY=($(compgen -W "fast all" -- "$cur")) && return ;;
        status) options="--json" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
    else
        _filedir
    fi
}
complete -F _orvanta orvanta
