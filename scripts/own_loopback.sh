#!/usr/bin/env bash
# Runs a command on a loopback of its own (a network namespace with only lo,
# brought up), so the fixed ports its peers take (the stand-in model runtime
# on 127.0.0.1:11434, say) never meet another suite's or a test left over on
# this machine. Root unshares the network at once; another user does so in
# a user namespace of its own and maps itself back to its own uid, so the
# command still runs as that user. Where neither can be had (a container
# that forbids namespaces), the command runs as it is, and says so.
#   own_loopback.sh COMMAND [ARG...]
set -u
if [ "$#" -eq 0 ]; then
  echo "own_loopback.sh: no command given; usage: own_loopback.sh COMMAND [ARG...]" >&2
  exit 2
fi
ip=$(PATH="$PATH:/usr/sbin:/sbin" command -v ip || true)
uid=$(id -u)
gid=$(id -g)

# Inside: bring lo up, then become the caller again where a user namespace
# made it root, and run the command.
if [ "${VANDR_OWN_LOOPBACK_STEP:-}" = inside ]; then
  unset VANDR_OWN_LOOPBACK_STEP
  "$ip" link set lo up || exit 125
  if [ -n "${VANDR_OWN_LOOPBACK_UID:-}" ]; then
    back_uid=$VANDR_OWN_LOOPBACK_UID back_gid=$VANDR_OWN_LOOPBACK_GID
    unset VANDR_OWN_LOOPBACK_UID VANDR_OWN_LOOPBACK_GID
    exec unshare --user --map-user="$back_uid" --map-group="$back_gid" -- "$@"
  fi
  exec "$@"
fi

self=$(readlink -f "${BASH_SOURCE[0]}")
if [ "$uid" -eq 0 ]; then
  enter=(unshare --net --)
else
  enter=(env VANDR_OWN_LOOPBACK_UID="$uid" VANDR_OWN_LOOPBACK_GID="$gid" unshare --user --map-root-user --net --)
fi

# A trial first, so that a machine without namespaces runs the command once
# and plainly, never half-started.
if [ -n "$ip" ] && VANDR_OWN_LOOPBACK_STEP=inside "${enter[@]}" "$self" true 2>/dev/null; then
  VANDR_OWN_LOOPBACK_STEP=inside exec "${enter[@]}" "$self" "$@"
fi
echo "own_loopback.sh: no network namespace could be had here (unshare or ip missing, or namespaces forbidden);" \
  "running on the machine's own loopback, where a peer's fixed port may already be taken" >&2
exec "$@"
