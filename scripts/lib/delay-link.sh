# A delayed link for the scripts, sourced: two network namespaces joined by the build's bench-delay-relay
# (half the round trip each way), each side limited to a rate by tc tbf (64 KB burst, 10 ms of queue).
#
# delay_link_up BUILD WORK NS_SERVER NS_CLIENT SERVER_ADDR CLIENT_ADDR RTT_MS RATE DEVICE
#   makes both namespaces, starts the relay (its pid in RELAY_PID, its output in WORK/relay.out) and
#   moves its devices DEVICE-s and DEVICE-c into them with the two addresses.
delay_link_up() {
  local build=$1 work=$2 ns_server=$3 ns_client=$4 server_addr=$5 client_addr=$6 rtt=$7 rate=$8 device=$9
  ip netns add "$ns_server"
  ip netns add "$ns_client"
  ip -n "$ns_server" link set lo up
  ip -n "$ns_client" link set lo up
  "$build/tools/bench-relay/bench-delay-relay" "$device-s" "$device-c" $((rtt * 500)) > "$work/relay.out" &
  RELAY_PID=$!
  local i
  for ((i = 0; i < 100; ++i)); do
    grep -q ready "$work/relay.out" && break
    sleep 0.1
  done
  grep -q ready "$work/relay.out" || { echo "the relay did not start"; exit 1; }
  ip link set "$device-s" netns "$ns_server"
  ip link set "$device-c" netns "$ns_client"
  ip -n "$ns_server" addr add "$server_addr" peer "$client_addr" dev "$device-s"
  ip -n "$ns_client" addr add "$client_addr" peer "$server_addr" dev "$device-c"
  local side
  for side in "$ns_server:$device-s" "$ns_client:$device-c"; do
    ip -n "${side%%:*}" link set "${side#*:}" txqueuelen 10000 up
    ip netns exec "${side%%:*}" tc qdisc add dev "${side#*:}" root tbf rate "$rate" burst 64kb latency 10ms
  done
}
