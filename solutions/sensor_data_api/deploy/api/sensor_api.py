"""Sensor Readings API: JSON readings over HTTP and a Server-Sent Events stream.

Readings come from this machine (load, CPU temperature where the kernel offers it) and
from two simulated room sensors, so the API is useful before real sensors exist.
"""
import json
import math
import os
import random
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STARTED = time.time()


def cpu_temperature():
    try:
        with open("/sys/class/thermal/thermal_zone0/temp", encoding="ascii") as f:
            return round(int(f.read().strip()) / 1000, 1)
    except (OSError, ValueError):
        return None


def readings():
    now = time.time()
    phase = now / 600
    values = {
        "room_temperature": {"value": round(21 + 2 * math.sin(phase) + random.uniform(-0.2, 0.2), 2), "unit": "°C", "simulated": True},
        "room_humidity": {"value": round(45 + 8 * math.cos(phase) + random.uniform(-1, 1), 1), "unit": "%", "simulated": True},
        "system_load": {"value": round(os.getloadavg()[0], 2), "unit": "", "simulated": False},
    }
    cpu = cpu_temperature()
    if cpu is not None:
        values["cpu_temperature"] = {"value": cpu, "unit": "°C", "simulated": False}
    return {"time": int(now), "sensors": values}


class Handler(BaseHTTPRequestHandler):
    server_version = "OrvantaSensorAPI/1.0"

    def send_json(self, status, body):
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.split("?", 1)[0].rstrip("/")
        if path == "/api/health":
            return self.send_json(200, {"status": "ok", "uptime_seconds": int(time.time() - STARTED)})
        if path == "/api/readings":
            return self.send_json(200, readings())
        if path.startswith("/api/readings/"):
            name = path.rsplit("/", 1)[1]
            current = readings()
            if name not in current["sensors"]:
                return self.send_json(404, {"detail": f"unknown sensor '{name}'", "sensors": sorted(current["sensors"])})
            return self.send_json(200, {"time": current["time"], "sensor": name, **current["sensors"][name]})
        if path == "/api/stream":
            return self.stream()
        return self.send_json(404, {"detail": "not found", "endpoints": ["/api/health", "/api/readings", "/api/readings/{sensor}", "/api/stream"]})

    def stream(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        try:
            while True:
                self.wfile.write(f"data: {json.dumps(readings(), ensure_ascii=False)}\n\n".encode("utf-8"))
                self.wfile.flush()
                time.sleep(2)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    server = ThreadingHTTPServer((host, port), Handler)
    server.daemon_threads = True
    print(f"Sensor Readings API on http://{host}:{port}/api/readings", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
