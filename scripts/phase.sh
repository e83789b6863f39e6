# Sourced by the build scripts.
# phase NAME COMMAND...: runs COMMAND under a heading and prints how long it took.
phase() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: done in $((SECONDS - start)) s"
}
