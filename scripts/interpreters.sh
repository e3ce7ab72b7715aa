# Sourced by the scripts that choose interpreters: which CPython versions the
# project is built and tested for.
#
# The free-threaded CPython that .venv-ft, the free-threaded suite and
# scripts/tsan run on; scripts/build-cpython builds it once per machine from
# Debian's source package. VENLORA_FT_VERSION names another one (3.13); the
# default 3.14 falls back to 3.13, saying so, on a machine whose archive
# serves no 3.14 source, so that the suites still run free-threaded.
ft_version=${VENLORA_FT_VERSION:-3.14}
ft_note=""

# Sets ft_python to the free-threaded interpreter of KIND (free-threaded or
# tsan), built once into CACHE, and ft_note to why it is not the default
# version when it falls back.
resolve_ft_python() {
  local kind=$1 cache=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if ft_python=$(VENLORA_CACHE="$cache" "$root/scripts/build-cpython" "$ft_version" "$kind"); then return 0; fi
  if [ -n "${VENLORA_FT_VERSION:-}" ] || [ "$ft_version" != 3.14 ]; then return 1; fi
  ft_note="the free-threaded CPython 3.14 could not be built here (build-cpython's line above says why), so 3.13t is used"
  printf '%s: %s\n' "$(basename "$0")" "$ft_note" >&2
  ft_version=3.13
  ft_python=$(VENLORA_CACHE="$cache" "$root/scripts/build-cpython" "$ft_version" "$kind")
}
