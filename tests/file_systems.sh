#!/bin/sh
# Real file systems for the suite, mounted in a mount namespace of their own,
# so that the rest of the machine never sees them:
#   file_systems.sh start STATE [--require]   mounts them all, then returns
#   file_systems.sh stop STATE                takes them all down again
# They lie under a mount point of their own in the temporary directory, so
# that any user can reach them, whoever may enter the build directory.
# For every file system NAME, STATE then holds either NAME.root, the directory
# (as seen inside the namespace) under which to make scratch directories, or
# NAME.unavailable, one line saying why not; bindfs.source names the folder
# that bindfs shows at bindfs.root, where a case sets attributes that bindfs
# cannot; STATE/unavailable says why none
# could be mounted at all. STATE/namespace-pid names a process in the
# namespace, to enter it by. With --require, anything unavailable is an error.
#
# One process holds the namespace, as process 1 of a PID namespace of its
# own, with the images on a tmpfs mounted there. On `stop`, or once the
# process that started it (CTest) has gone, it unmounts everything and ends.
# Should it be killed instead, the kernel ends every process in its PID
# namespace, FUSE daemons included, and the mounts, the images and their loop
# devices go with the namespace all the same.
set -u
action=$1
state=$2

file_systems="xfs btrfs tmpfs overlayfs bindfs sshfs mergerfs unionfs ntfs fuse2fs encfs gocryptfs fuse_overlayfs
    mergerfs_passthrough exfat rclone small_ext4"
if [ -n "${REN_SLOW_SFTP_SERVER:-}" ]; then
    file_systems="$file_systems slow_sshfs"
fi

stop_holder() {
    if [ -f "$state/namespace-pid" ]; then
        pid=$(cat "$state/namespace-pid")
        rm -f "$state/namespace-pid"
        # Only the unshare it names: the number may since have gone to another.
        if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = unshare ]; then
            : >"$state/stop"
            tries=0
            while [ -d "/proc/$pid" ] && [ "$tries" -lt 300 ]; do
                sleep 0.1
                tries=$((tries + 1))
            done
            kill "$pid" 2>/dev/null
        fi
    fi
    # Out here, the mount point never held anything.
    if [ -f "$state/mount-point" ]; then
        rmdir "$(cat "$state/mount-point")" 2>/dev/null
        rm -f "$state/mount-point"
    fi
    return 0
}

why_nothing_can_be_mounted() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: mounting needs root"
    elif ! command -v unshare >/dev/null; then
        echo "unshare not found (Debian: util-linux)"
    elif ! unshare --mount --propagation private --pid --fork true 2>/dev/null; then
        echo "no private mount namespace can be made here"
    fi
}

start() {
    require=${1:-}
    stop_holder
    rm -rf "$state"
    mkdir -p "$state"
    reason=$(why_nothing_can_be_mounted)
    if [ -n "$reason" ]; then
        echo "$reason" >"$state/unavailable"
        echo "file systems: none: $reason"
        [ "$require" = --require ] && exit 1
        exit 0
    fi
    mount_point=$(mktemp -d "${TMPDIR:-/tmp}/ren-file-systems.XXXXXX") || exit 1
    chmod 755 "$mount_point"
    echo "$mount_point" >"$state/mount-point"
    unshare --mount --propagation private --pid --fork --kill-child \
        sh "$0" hold "$state" "$PPID" </dev/null >"$state/holder.log" 2>&1 &
    echo $! >"$state/namespace-pid"

    tries=0
    while [ ! -e "$state/ready" ] && [ -d "/proc/$!" ] && [ "$tries" -lt 1200 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if [ ! -e "$state/ready" ]; then
        echo "file systems: the namespace's holder did not get ready:"
        cat "$state/holder.log"
        stop_holder
        exit 1
    fi
    missing=0
    for name in $file_systems; do
        if [ -f "$state/$name.root" ]; then
            echo "file systems: $name: mounted"
        else
            echo "file systems: $(cat "$state/$name.unavailable")"
            missing=1
        fi
    done
    [ "$require" = --require ] && [ "$missing" -ne 0 ] && exit 1
    exit 0
}

# Each mount_NAME sets `root` and succeeds, or fails with its reason as the
# last line on standard error.

need() {
    command -v "$1" >/dev/null || { echo "$1 not found (Debian: $2)" >&2; return 1; }
}

need_device() {
    [ -e "$1" ] || { echo "no $1 on this machine" >&2; return 1; }
}

# Loop-mounted, the device is released by itself when the mount goes.
mount_image() { # NAME SIZE MOUNT_OPTIONS MKFS [MKFS OPTIONS...]
    name=$1 size=$2 options=$3
    shift 3
    image=$mnt/images/$name.img
    need_device /dev/loop-control &&
        truncate -s "$size" "$image" && "$@" "$image" >/dev/null &&
        mkdir "$mnt/$name" && mount -o "loop,$options" "$image" "$mnt/$name" &&
        root=$mnt/$name
}

# allocsize: xfs otherwise holds room beyond the end of each file it has
# written, in proportion to the space free, until it trims it minutes later.
# Three cases writing 20,000 files of a few bytes each at once then held
# some 700 MiB, and a fourth ran out of space.
mount_xfs() {
    need mkfs.xfs xfsprogs && mount_image xfs 1G allocsize=4k mkfs.xfs -q
}

mount_btrfs() {
    need mkfs.btrfs btrfs-progs && mount_image btrfs 1G defaults mkfs.btrfs -q
}

mount_tmpfs() {
    mkdir "$mnt/tmpfs" && mount -t tmpfs -o size=1G ren-tmpfs "$mnt/tmpfs" && root=$mnt/tmpfs
}

# As a container engine lays it out: the image's layers below, read-only,
# the container's own layer above, and the image's /tmp for scratch.
mount_overlayfs() {
    layers=$mnt/overlayfs
    mkdir -p "$layers/base/tmp" "$layers/app/etc" "$layers/container" "$layers/work" "$layers/merged" &&
        chmod 1777 "$layers/base/tmp" &&
        mount -t overlay ren-overlay \
            -o "lowerdir=$layers/app:$layers/base,upperdir=$layers/container,workdir=$layers/work" \
            "$layers/merged" &&
        root=$layers/merged/tmp
}

# FUSE without RENAME_NOREPLACE: renames take the two-step way.
mount_bindfs() {
    need bindfs bindfs && need_device /dev/fuse &&
        mkdir "$mnt/bindfs-source" "$mnt/bindfs" &&
        bindfs "$mnt/bindfs-source" "$mnt/bindfs" &&
        source=$mnt/bindfs-source root=$mnt/bindfs
}

# FUSE file systems that give each name an inode number of its own, so that
# only what two names hold tells them one file; with allow_other, so that the
# cases run as an ordinary user reach them, and the kernel checking
# permissions by the modes shown.
#
# A remote folder: sshfs over Debian's sshd on 127.0.0.1, with keys made for
# the run, whose SFTP server is SUBSYSTEM. sshd runs in the holder's PID
# namespace and ends with it.
#   sshfs_through NAME SUBSYSTEM
sshfs_through() {
    need sshfs sshfs && need /usr/sbin/sshd openssh-server && need ssh-keygen openssh-client &&
        need_device /dev/fuse || return 1
    ssh=$mnt/$1-sshd
    mkdir -p "$ssh" "$mnt/$1-source" "$mnt/$1" /run/sshd &&
        ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_key" &&
        ssh-keygen -q -t ed25519 -N '' -f "$ssh/user_key" &&
        cp "$ssh/user_key.pub" "$ssh/authorized_keys" || return 1
    port=$(shuf -i 20000-60000 -n 1)
    printf '%s\n' "ListenAddress 127.0.0.1" "Port $port" "HostKey $ssh/host_key" \
        "AuthorizedKeysFile $ssh/authorized_keys" "PermitRootLogin prohibit-password" \
        "PasswordAuthentication no" "KbdInteractiveAuthentication no" "UsePAM no" "StrictModes no" \
        "PidFile $ssh/sshd.pid" "Subsystem sftp $2" >"$ssh/sshd_config" &&
        /usr/sbin/sshd -f "$ssh/sshd_config" -E "$ssh/sshd.log" || return 1
    # sshd listens once it has started up.
    tries=0
    until sshfs -p "$port" -o "IdentityFile=$ssh/user_key" \
        -o StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes \
        -o allow_other,default_permissions "root@127.0.0.1:$mnt/$1-source" "$mnt/$1" 2>"$ssh/sshfs.log"; do
        tries=$((tries + 1))
        if [ "$tries" -ge 50 ]; then
            tail -n 1 "$ssh/sshfs.log" >&2
            return 1
        fi
        sleep 0.1
    done
    source=$mnt/$1-source root=$mnt/$1
}

mount_sshfs() {
    sshfs_through sshfs internal-sftp
}

# For the benchmark: a remote folder whose SFTP server is the command that
# REN_SLOW_SFTP_SERVER names (bench/delayed_sftp.py), mounted only where it
# is set.
mount_slow_sshfs() {
    [ -n "${REN_SLOW_SFTP_SERVER:-}" ] || { echo "REN_SLOW_SFTP_SERVER is not set" >&2; return 1; }
    sshfs_through slow_sshfs "$REN_SLOW_SFTP_SERVER"
}

# Pooled disks, here two folders, with mergerfs's defaults but the space it
# keeps free on a disk, more than the images' tmpfs may leave.
mount_mergerfs() {
    need mergerfs mergerfs && need_device /dev/fuse &&
        mkdir -p "$mnt/mergerfs-one" "$mnt/mergerfs-two" "$mnt/mergerfs" &&
        mergerfs -o allow_other,default_permissions,minfreespace=1M "$mnt/mergerfs-one:$mnt/mergerfs-two" \
            "$mnt/mergerfs" &&
        source=$mnt/mergerfs-one root=$mnt/mergerfs
}

# A union over a read-only layer, copied up on a write.
mount_unionfs() {
    need unionfs-fuse unionfs-fuse && need_device /dev/fuse &&
        mkdir -p "$mnt/unionfs-upper" "$mnt/unionfs-lower" "$mnt/unionfs" &&
        unionfs-fuse -o cow,allow_other,default_permissions "$mnt/unionfs-upper=RW:$mnt/unionfs-lower=RO" \
            "$mnt/unionfs" &&
        source=$mnt/unionfs-upper root=$mnt/unionfs
}

# A Windows partition, through ntfs-3g, from an image made with mkntfs.
mount_ntfs() {
    need mkntfs ntfs-3g && need ntfs-3g ntfs-3g && need_device /dev/fuse && need_device /dev/loop-control || return 1
    image=$mnt/images/ntfs.img
    truncate -s 256M "$image" && mkntfs --quiet --fast --force "$image" >/dev/null &&
        mkdir "$mnt/ntfs" && ntfs-3g -o allow_other "$image" "$mnt/ntfs" && root=$mnt/ntfs
}

# ext4 through FUSE, as fuse2fs shows an image.
mount_fuse2fs() {
    need fuse2fs fuse2fs && need mkfs.ext4 e2fsprogs && need_device /dev/fuse || return 1
    image=$mnt/images/fuse2fs.img
    truncate -s 256M "$image" && mkfs.ext4 -q "$image" &&
        mkdir "$mnt/fuse2fs" && fuse2fs -o allow_other,fakeroot "$image" "$mnt/fuse2fs" && root=$mnt/fuse2fs
}

# Encrypted folders. The password is the fixture's own: nothing of worth is
# kept there.
mount_encfs() {
    need encfs encfs && need_device /dev/fuse &&
        mkdir -p "$mnt/encfs-cipher" "$mnt/encfs" &&
        encfs --standard --extpass="echo fixture" "$mnt/encfs-cipher" "$mnt/encfs" -- -o allow_other >/dev/null &&
        root=$mnt/encfs
}

mount_gocryptfs() {
    need gocryptfs gocryptfs && need_device /dev/fuse &&
        mkdir -p "$mnt/gocryptfs-cipher" "$mnt/gocryptfs" &&
        gocryptfs -init -quiet -extpass "echo fixture" "$mnt/gocryptfs-cipher" >/dev/null &&
        gocryptfs -quiet -allow_other -extpass "echo fixture" "$mnt/gocryptfs-cipher" "$mnt/gocryptfs" &&
        root=$mnt/gocryptfs
}

# A container's root as rootless engines lay it out.
mount_fuse_overlayfs() {
    need fuse-overlayfs fuse-overlayfs && need_device /dev/fuse || return 1
    layers=$mnt/fuse-overlayfs
    mkdir -p "$layers/lower" "$layers/upper" "$layers/work" "$layers/merged" &&
        fuse-overlayfs -o "allow_other,lowerdir=$layers/lower,upperdir=$layers/upper,workdir=$layers/work" \
            "$layers/merged" &&
        root=$layers/merged
}

# mergerfs over two small ext4 disks, passing their inode numbers through, so
# that two files, one on each disk, may show one number.
mount_mergerfs_passthrough() {
    need mergerfs mergerfs && need mkfs.ext4 e2fsprogs && need_device /dev/fuse &&
        need_device /dev/loop-control || return 1
    # Not by mount_image, which sets `name` and `root`, the caller's.
    for disk in one two; do
        truncate -s 64M "$mnt/images/passthrough-$disk.img" &&
            mkfs.ext4 -q "$mnt/images/passthrough-$disk.img" && mkdir "$mnt/passthrough-$disk" &&
            mount -o loop "$mnt/images/passthrough-$disk.img" "$mnt/passthrough-$disk" || return 1
    done
    mkdir "$mnt/mergerfs_passthrough" &&
        mergerfs -o allow_other,default_permissions,minfreespace=1M,use_ino,inodecalc=passthrough \
            "$mnt/passthrough-one:$mnt/passthrough-two" "$mnt/mergerfs_passthrough" &&
        root=$mnt/mergerfs_passthrough
}

# FUSE with neither RENAME_NOREPLACE nor hard links, on a block device as a
# USB stick would be.
mount_exfat() {
    need mount.exfat-fuse exfat-fuse && need mkfs.exfat exfatprogs &&
        need_device /dev/fuse && need_device /dev/loop-control || return 1
    image=$mnt/images/exfat.img
    truncate -s 256M "$image" && mkfs.exfat "$image" >/dev/null &&
        device=$(losetup --find --show "$image") || return 1
    mkdir "$mnt/exfat" && mount.exfat-fuse "$device" "$mnt/exfat"
    mounted=$?
    # Detached while in use, the device lasts as long as the mount holds it.
    losetup --detach "$device"
    [ "$mounted" -eq 0 ] && root=$mnt/exfat
}

# A folder as rclone mounts one, which has neither RENAME_NOREPLACE nor hard
# links: the rename is refused, as on exfat.
mount_rclone() {
    need rclone rclone && need_device /dev/fuse &&
        mkdir -p "$mnt/rclone-source" "$mnt/rclone" &&
        rclone mount --config /dev/null --allow-other --daemon "$mnt/rclone-source" "$mnt/rclone" &&
        source=$mnt/rclone-source root=$mnt/rclone
}

# Small enough for a case to fill to its last block.
mount_small_ext4() {
    need mkfs.ext4 e2fsprogs && mount_image small_ext4 2M defaults mkfs.ext4 -q -b 1024 -m 0
}

hold() {
    watched=$1
    mnt=$(cat "$state/mount-point")
    mount -t tmpfs -o size=8G,mode=0755 ren-file-systems "$mnt" || exit 1
    mkdir "$mnt/images"
    for name in $file_systems; do
        root=
        source=
        if "mount_$name" 2>"$state/$name.log" && [ -n "$root" ]; then
            echo "$root" >"$state/$name.root"
            [ -z "$source" ] || echo "$source" >"$state/$name.source"
        else
            reason=$(tail -n 1 "$state/$name.log")
            echo "$name: cannot be mounted: ${reason:-see $state/$name.log}" >"$state/$name.unavailable"
        fi
    done
    : >"$state/ready"
    while [ -d "/proc/$watched" ] && [ ! -e "$state/stop" ]; do
        sleep 1
    done
    # Unmounted in order, each FUSE daemon is told to end and does.
    umount --recursive "$mnt"
}

case $action in
start) start "${3:-}" ;;
stop) stop_holder ;;
hold) hold "$3" ;;
*)
    echo "usage: $0 start STATE [--require] | stop STATE" >&2
    exit 2
    ;;
esac
