# shellcheck shell=bash
# Sourced by the scripts that build. A compiler keeps its temporary files in
# TMPDIR, and one killed outright (the test command's namespace ended by
# kill -9, the OOM killer) cannot remove them: so a build gives its
# compilers a folder in its own build folder, and nothing of a build is left
# in the user's temporary folder. What a killed compiler left there goes
# with the build folder.
#   TMPDIR=$(build_tmp BUILD_DIR) COMMAND...   (env TMPDIR=... in a phase)
# The path is whole: the compilers run in the build's folders, not here.
build_tmp() {
    mkdir -p -- "$1/tmp"
    (cd -- "$1/tmp" && pwd)
}
