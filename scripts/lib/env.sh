# Sourced by the scripts: the environment every build, test and run step shares.
#
# Debian 12's Node.js (18) is too old for the interface's tools, so a pinned Node.js and npm from the npm
# registry live in the dependency cache (scripts/install-deps puts them there) and come first on PATH.
quorvane_node_version=22.24.0
quorvane_npm_version=10.9.4
quorvane_deps_cache=${QUORVANE_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane-deps}
quorvane_node_dir=$quorvane_deps_cache/node-$quorvane_node_version-npm-$quorvane_npm_version
# whisper.cpp, which Debian does not package, is built once into this prefix (scripts/install-deps).
quorvane_whisper_version=1.9.1
quorvane_whisper_prefix=$quorvane_deps_cache/whisper-$quorvane_whisper_version
case ":$PATH:" in
  *":$quorvane_node_dir/bin:"*) ;;
  *) export PATH="$quorvane_node_dir/bin:$PATH" ;;
esac

# Node.js from the registry trusts only its own list of authorities; Debian's trusts the system's store.
# Give it the system's too, so a machine whose traffic passes an authority it added works the same.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -r /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi

# Text the program and the tests exchange (window titles, terminal output) is UTF-8 whatever the caller's
# locale; C.UTF-8 is part of every Debian system.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi
