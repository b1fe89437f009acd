# Sourced by the scripts in scripts/: how they answer -h/--help and refuse arguments, before
# they do anything. The script sets script (its name as its usage shows it) and usage().

# The message and the usage on standard error; status 2.
refuse() {
  echo "$script: $1" >&2
  usage >&2
  exit 2
}

# For a script that takes no arguments: the usage for -h or --help, status 0; any other
# argument is refused.
takes_no_arguments() {
  for a in "$@"; do
    case "$a" in
      -h | --help) usage; exit 0 ;;
      *) refuse "unknown argument '$a'" ;;
    esac
  done
}
