#!/usr/bin/env bash
# The MQTT gateway against mosquitto brokers started here on free loopback
# ports: values, an animated value's delay (published as it is read, long
# before the next refresh), writes and their answers, a broker restart, a
# clean stop and the last will, TLS with a password. Dead-band,
# min-interval and the exact messages: host_mqtt_unit_test.
source "$(dirname "$0")/host_common.sh" "$1"

cat >"$WORK/line.tags" <<'TAGS'
speed = 1:w16:11 rw scale=0.1
big = 1:d32:20
clock = 1:d32:24
sp = 1:float:50 rw
al = 1:bit:12 rw
TAGS
PORT=$(free_port)
P=plant/l1
M=(-h 127.0.0.1 -p "$PORT")
start_broker plain "$PORT" "allow_anonymous true" "max_queued_messages 10000"
start_sim line --tcp 127.0.0.1:0 --set 1:1:11=1234 --set 1:2:20=123456 --set 1:5:50=12.5 --set 1:0:12=1 \
    --animate 1:2:24=clock --animate 1:2:28=counter --tick 400 --trace --dump-on-exit "$WORK/sim.dump"
sub all "${M[@]}" -t "$P/#"
sub clock "${M[@]}" -t "$P/clock" -F '%U %p'
printf 'mqtt = "mqtt://127.0.0.1:%s"\nmqtt-prefix = "%s"\n' "$PORT" "$P" >"$WORK/gw.conf"
REFRESH=5000 gateway main --config "$WORK/gw.conf" --tcp "$SIM_LINE" --turnaround 2

for kv in speed:123.4 big:123456 sp:12.5 al:1; do
    check "$P/${kv%%:*} is ${kv#*:}" wait_for grep -q "^$P/${kv%%:*} {.*\"value\":${kv#*:}[,}]" "$WORK/all.sub"
done
check "status" wait_for grep -q "^$P/status {.*\"link\":\"up\"" "$WORK/all.sub"
check "online" grep -qx "$P/availability online" "$WORK/all.sub"

# The clock tag holds the simulator's time of its change: arrival minus value is the delay.
delays() {
    awk -F'"value":' 'NF == 2 { split($1, t, " "); print int(t[1] * 1000) % 4294967296 - int($2) }' \
        "$WORK/clock.sub" | sort -n
}
samples() { [ "$(delays | wc -l)" -ge 9 ]; }
wait_for samples
median=$(delays | awk '{ d[NR] = $1 } END { print d[int((NR + 1) / 2)] }')
check "an animated value arrives as it is read, not at the 5 s refresh (median ${median:-none} ms)" \
    [ "${median:-9999}" -le 250 ]

# TAG PAYLOAD ANSWER: only the first write reaches the PLC; each is answered once (every
# refusal and its answer: host_mqtt_unit_test).
while read -r tag payload answer; do
    mosquitto_pub "${M[@]}" -q 1 -t "$P/$tag/set" -m "$payload"
    check "write $tag ${payload:0:20} answered $answer" wait_for grep -q "^$P/$tag/set/result .*$answer" "$WORK/all.sub"
done <<EOF
speed {"value":55.54,"id":7} {"id":7,"ok":true,"value":55.5}
sp $(printf '%0300d' 1) "payload longer than 256 bytes"
EOF

kill -KILL "$BROKER_PID" && wait "$BROKER_PID" 2>/dev/null
start_broker plain "$PORT" "allow_anonymous true" "max_queued_messages 10000"
check "a restarted broker gets every value again" wait_for retained_has '"value":123456' "${M[@]}" -t "$P/big"
stop_gateway main
check "connected: said twice" [ "$(count 'MQTT connected' "$WORK/main.out")" -eq 2 ]
check "lost: said once" [ "$(count 'MQTT: connection to .* lost' "$WORK/main.out")" -eq 1 ]
check "a clean stop says offline" retained_has '^offline$' "${M[@]}" -t "$P/availability"
check "the write landed once" [ "$(grep -cE 'rx \[0[8A]\]\[00\]\[10\]\[(90|5C)\]' "$WORK/line.sim.err")" -eq 1 ]
check "two answers" [ "$(count "^$P/.*/set/result " "$WORK/all.sub")" -eq 2 ]

stop_sim "$SIM_PID"
check "with its value" grep -qx '1:1:11=555' "$WORK/sim.dump"

# A flood of writes is held to the write queue's limit; the rest are answered busy (the
# broker queues 10,000 for the gateway, so that the flood reaches it even in a slow build).
# (On the plain broker: through TLS, a sanitizer build takes writes in slower than the line drains them.)
gateway flood --mqtt "mqtt://127.0.0.1:$PORT" --turnaround 50
sub flood "${M[@]}" -t marovin/speed/set/result
wait_for retained_has '^online$' "${M[@]}" -t marovin/availability
seq 3000 | mosquitto_pub "${M[@]}" -t marovin/speed/set -q 1 -l
check "a flood of writes is held to the queue's limit" wait_for grep -q '"busy: the write queue is full"' "$WORK/flood.sub"
# Stopped with the refused writes counted failed.
stop_gateway flood 3

# Two gateways with one client id take the session from each other: after a
# few short sessions each says what is likely happening and tries less often.
gateway twin1 --mqtt "mqtt://127.0.0.1:$PORT" --mqtt-client-id twin
TWIN1=$GW_PID
gateway twin2 --mqtt "mqtt://127.0.0.1:$PORT" --mqtt-client-id twin
hint='another client may be using the client id .twin.'
check "the same client id twice: said" wait_for grep -q "$hint" "$WORK/twin1.out" "$WORK/twin2.out"
kill -TERM "$TWIN1" "$GW_PID"
wait "$TWIN1" "$GW_PID"

# mqtts:// to nobody: refused at once and tried again with the same back-off as
# mqtt://; a broker never reached ends the run with 1.
REFRESH=100 gateway nobody --mqtt "mqtts://127.0.0.1:$(free_port)"
sleep 3
stop_gateway nobody 1
check "mqtts:// refused at once, said once" [ "$(count 'cannot connect to .*: Connection refused; retrying' "$WORK/nobody.out")" -eq 1 ]

# TLS with a CA and a server certificate made here; a password file of the broker.
tls_cert ca test-ca
tls_cert srv 127.0.0.1 ca
mosquitto_passwd -c -b "$WORK/pw" alice secret
echo secret >"$WORK/pw.txt"
TPORT=$(free_port)
T=(-h 127.0.0.1 -p "$TPORT" --cafile "$WORK/ca.crt" -u alice -P secret -t marovin/availability)
start_broker tls "$TPORT" "password_file $WORK/pw" "cafile $WORK/ca.crt" "certfile $WORK/srv.crt" "keyfile $WORK/srv.key"
gateway wrong --mqtt "mqtts://alice:wrong@127.0.0.1:$TPORT" --mqtt-ca "$WORK/ca.crt"
wait_for at_least 3 'not authorised' "$WORK/tls.log"
check "a wrong password: said once" [ "$(count "refused by 127.0.0.1:$TPORT: not authorised" "$WORK/wrong.out")" -eq 1 ]
# A broker never reached is a runtime failure.
stop_gateway wrong 1
gateway tls --mqtt "mqtts://alice@127.0.0.1:$TPORT" --mqtt-ca "$WORK/ca.crt" --mqtt-password-file "$WORK/pw.txt" --turnaround 50
check "TLS and a password: online" wait_for retained_has '^online$' "${T[@]}"
SIM_PIDS+=($(pgrep -P "$GW_PID"))
kill -KILL "$GW_PID" && wait "$GW_PID" 2>/dev/null
check "killed: the last will says offline" wait_for retained_has '^offline$' "${T[@]}"

# Refused when the gateway is made (the options' own refusals: host_options_test).
printf 'status = 1:w16:10\n' >"$WORK/status.tags"
expect status-tag 2 "tag 'status' would publish on marovin/status" --mqtt mqtt://b --tags "$WORK/status.tags"
expect cert-alone 2 '--mqtt-cert and --mqtt-key go together' --mqtt mqtts://b --mqtt-cert "$WORK/ca.crt"
finish
