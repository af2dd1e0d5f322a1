# Sourced by the scripts that take arguments, after they define usage()
# (the whole help) and usage_line (its first line).

# Answers -h or --help anywhere among the arguments with the whole help.
answer_help() {
    for argument in "$@"; do
        if [ "$argument" = "-h" ] || [ "$argument" = "--help" ]; then
            usage
            exit 0
        fi
    done
}

# A usage error: the cause and the usage line on standard error, exit 2.
usage_error() {
    echo "$(basename "$0"): $*" >&2
    echo "$usage_line (-h: the whole help)" >&2
    exit 2
}
