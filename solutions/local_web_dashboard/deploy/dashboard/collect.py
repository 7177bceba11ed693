"""Writes this machine's figures to stats.json every few seconds (atomically)."""
import json
import os
import shutil
import socket
import sys
import time

HISTORY = 120


def read_meminfo():
    values = {}
    with open("/proc/meminfo", encoding="ascii") as f:
        for line in f:
            key, rest = line.split(":", 1)
            values[key] = int(rest.split()[0]) * 1024
    return values["MemTotal"], values.get("MemAvailable", values["MemFree"])


def snapshot(history):
    load1, load5, load15 = os.getloadavg()
    total, available = read_meminfo()
    disk = shutil.disk_usage(os.path.expanduser("~"))
    with open("/proc/uptime", encoding="ascii") as f:
        uptime = float(f.read().split()[0])
    history.append({"t": int(time.time()), "load": round(load1, 2)})
    del history[:-HISTORY]
    return {
        "host": socket.gethostname(),
        "time": int(time.time()),
        "uptime_seconds": int(uptime),
        "cpus": os.cpu_count(),
        "load": [round(load1, 2), round(load5, 2), round(load15, 2)],
        "memory": {"total": total, "available": available},
        "disk": {"total": disk.total, "free": disk.free},
        "history": history,
    }


def main():
    target_dir, interval = sys.argv[1], max(1, int(sys.argv[2]))
    history = []
    while True:
        data = snapshot(history)
        temp = os.path.join(target_dir, ".stats.json.tmp")
        with open(temp, "w", encoding="utf-8") as f:
            json.dump(data, f)
        os.replace(temp, os.path.join(target_dir, "stats.json"))
        time.sleep(interval)


if __name__ == "__main__":
    main()
