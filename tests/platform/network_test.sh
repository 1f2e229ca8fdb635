#!/usr/bin/env bash
# network_test.sh LIST_ADAPTERS: the adapters of a private network, whose layout is known.
set -euo pipefail
readonly SKIPPED=77
PATH=$PATH:/usr/sbin

if [[ ${2:-} != inside ]]; then
    unshare -Urn true || { echo "user namespaces are forbidden here; try sudo" && exit $SKIPPED; }
    exec unshare -Urn "$0" "$1" inside
fi

ip link set lo up
diff <("$1") /dev/null

ip link add side address 02:00:00:00:00:0a type veth peer name asleep
ip link add uplink address 02:00:00:00:ab:0b type veth peer name bare
ip address add 172.17.0.1/16 dev side
ip address add 192.168.0.1/24 dev asleep
ip address add 10.0.0.5/24 dev uplink
ip address add 198.18.0.5/15 dev uplink
for adapter in side uplink bare; do ip link set "$adapter" up; done
ip route add default via 10.0.0.1

diff <("$1") - <<TEXT
uplink 02-00-00-00-AB-0B 10.0.0.5 255.255.255.0 10.0.0.1
side 02-00-00-00-00-0A 172.17.0.1 255.255.0.0 0.0.0.0
10.0.0.5
198.18.0.5
172.17.0.1
TEXT
