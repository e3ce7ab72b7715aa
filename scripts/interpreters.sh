# Sourced by the scripts that choose interpreters: which CPython versions the
# project is built and tested for.
#
# The free-threaded CPython that .venv-ft, the free-threaded suite and
# scripts/tsan run on; scripts/build-cpython builds it once per machine from
# Debian's source package. 3.14 is the target, but the archive this machine
# reaches does not serve python3.14's source files (its lists name them), so
# 3.13 stays the default until it does; VENLORA_FT_VERSION=3.14 picks 3.14
# where the source can be fetched.
ft_version=${VENLORA_FT_VERSION:-3.13}
