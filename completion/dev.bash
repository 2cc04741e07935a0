# Bash completion of the developer entry point: `source completion/dev.bash`
# in an interactive shell at the top of the tree. The commands are those
# ./dev help lists; ./dev figures takes a results file, readline's own
# completion.
_pathrelay_dev_completion() {
    local word=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] || return 0
    local commands
    commands=$("${COMP_WORDS[0]}" help 2>/dev/null | awk '/^  [a-z]/ { print $1 }') || return 0
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -W "$commands -h --help" -- "$word"))
}
complete -o default -F _pathrelay_dev_completion ./dev dev
