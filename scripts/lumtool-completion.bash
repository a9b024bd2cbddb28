# bash completion for lumtool. The commands and each command's options are
# read from the tool's own help texts, so they never fall behind it.
_lumtool() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local tool=${words[0]}
    local global="--json --quiet --verbose --wait --help"
    if [[ $cword -eq 1 ]]; then
        local commands
        commands=$("$tool" help 2>/dev/null | sed -n 's/^ *\(usage: \)\{0,1\}lumtool \([a-z]*\).*/\2/p' | sort -u)
        COMPREPLY=($(compgen -W "$commands --version $global" -- "$cur"))
        return
    fi
    case $prev in
    --wait | --every | --strip | --to | --pages | --order | --interleave) return ;;
    --format)
        COMPREPLY=($(compgen -W "tiff block bmp pcx dcx" -- "$cur"))
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        local flags
        flags=$("$tool" help "${words[1]}" 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
        COMPREPLY=($(compgen -W "$flags $global" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _lumtool lumtool
