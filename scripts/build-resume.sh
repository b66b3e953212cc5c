# Sourced by build-windows.sh (and its test): whether a CMake build tree
# that a stopped run left behind can be built on where it stopped.
#
#   tree_resumable TREE PREFIX
#
# True when TREE was configured to its end (build.ninja written) for the
# install prefix PREFIX. The prefixes of the cached builds carry their cache
# key (the configure inputs), so a tree configured with other inputs is
# never resumed. Ninja then runs only the steps not done yet: a step that a
# kill cut short has no entry in the tree's build log, and runs again.
tree_resumable() {
    local tree="$1" prefix="$2"
    [ -f "$tree/build.ninja" ] && [ -f "$tree/CMakeCache.txt" ] \
        && grep -qxF "CMAKE_INSTALL_PREFIX:PATH=$prefix" "$tree/CMakeCache.txt"
}

# Run rather than sourced: say what this file is for, and do nothing else.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        -h|--help)
            echo "Usage: . scripts/build-resume.sh   (sourced by build-windows.sh)"
            echo "Defines tree_resumable TREE PREFIX: true when the CMake build tree TREE"
            echo "was configured to its end for the install prefix PREFIX, so that a"
            echo "stopped build of the Windows Qt or SDL may go on where it stopped."
            echo "Run on its own it changes nothing."
            exit 0 ;;
        *)
            echo "build-resume.sh is sourced by build-windows.sh; see --help" >&2
            exit 2 ;;
    esac
fi
