#!/bin/sh
# Publishes simulated readings every 5 seconds until real sensors take over.
while true; do
    temperature=$((180 + RANDOM % 80))
    humidity=$((35 + RANDOM % 30))
    now=$(date -u +%Y-%m-%dT%H:%M:%SZ)
    mosquitto_pub -h mosquitto -t orvanta/sensors/temperature \
        -m "{\"sensor\":\"simulated\",\"celsius\":$((temperature / 10)).$((temperature % 10)),\"time\":\"$now\"}"
    mosquitto_pub -h mosquitto -t orvanta/sensors/humidity \
        -m "{\"sensor\":\"simulated\",\"percent\":$humidity,\"time\":\"$now\"}"
    sleep 5
done
