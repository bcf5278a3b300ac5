# shellcheck shell=bash
# Sourced by tools/checks.sh and tools/wine10.sh: the namespaces they run
# their steps in, the same for root, a user with sudo and a plain user.
# A PID namespace ends every process in it when its first process ends, and
# a mount namespace drops every mount made in it; a plain user makes them
# inside a user namespace of their own (root needs none).

# unshare's options for a PID namespace with its own /proc, the current
# user mapped to themself.
namespace_options=(--mount --pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || namespace_options=(--user --map-current-user "${namespace_options[@]}")

# Why no such namespace can be made here, in one line; nothing when one can.
namespace_problem() {
    local err
    err=$(unshare "${namespace_options[@]}" true 2>&1) && return 0
    err=${err//$'\n'/; }
    local userns
    userns=$(cat /proc/sys/user/max_user_namespaces 2>/dev/null || true)
    if [ "$(id -u)" -ne 0 ] && [ "$userns" = 0 ]; then
        echo "user namespaces are off on this machine (user.max_user_namespaces = 0)"
    elif [ "$(id -u)" -ne 0 ] && [ "$(cat /proc/sys/kernel/unprivileged_userns_clone 2>/dev/null)" = 0 ]; then
        echo "user namespaces are off for users other than root (kernel.unprivileged_userns_clone = 0)"
    elif [ "$(id -u)" -ne 0 ] && [[ $err == *"unshare failed: Operation not permitted"* ]]; then
        echo "this machine refuses users other than root a user namespace ($err), as the kernel does in a chroot and a container's security policy may"
    elif [[ $err == *propagation* ]]; then
        # A chroot whose / is not a mount point: nothing can be mounted on it.
        echo "/ is not a mount point here, so no mount namespace can be made ($err); a chroot needs its folder bound onto itself first (mount --bind DIR DIR)"
    else
        echo "no namespace can be made here ($err)"
    fi
}
