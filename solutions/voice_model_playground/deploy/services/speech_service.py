#!/usr/bin/env python3
"""A small speech service speaking the device speech-service protocol (docs/speech-service.md).

GET  /health  -> {"status": "ok"}
GET  /asr     WebSocket: binary 16 kHz s16le mono PCM frames, an empty binary frame ends the
              utterance; answers {"text", "is_final"} text frames, or {"error"}.
POST /tts     {"text", "sid"} -> streamed s16le mono PCM, header X-Audio-Sample-Rate.

The recogniser is a stand-in that needs no model: it reports how much sound it heard
(partial results while audio arrives, a final sentence at the end). Synthesis uses
espeak-ng. Python 3 standard library only. Usage: speech_service.py [--host H] PORT
"""
import array
import base64
import hashlib
import json
import math
import shutil
import socket
import struct
import subprocess
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
SAMPLE_RATE = 16000
MAX_FRAME = 1 << 20
MAX_TEXT = 2000
PARTIAL_EVERY = SAMPLE_RATE // 2  # samples between partial results
SOUND_LEVEL = 500  # RMS of a 20 ms block that counts as sound


class Closed(Exception):
    pass


def read_exact(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return data


def read_frame(stream):
    """One client frame: (opcode, payload). Clients always mask."""
    first, second = read_exact(stream, 2)
    opcode = first & 0x0F
    length = second & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(stream, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(stream, 8))[0]
    if length > MAX_FRAME:
        raise Closed()
    mask = read_exact(stream, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytearray(read_exact(stream, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


def write_frame(stream, opcode, payload):
    header = bytes([0x80 | opcode])
    length = len(payload)
    if length < 126:
        header += bytes([length])
    elif length < 1 << 16:
        header += bytes([126]) + struct.pack(">H", length)
    else:
        header += bytes([127]) + struct.pack(">Q", length)
    stream.write(header + payload)
    stream.flush()


class Recogniser:
    """Counts sound in 20 ms blocks; no words, but honest about what it heard."""

    def __init__(self):
        self.samples = 0
        self.sound_blocks = 0
        self.bursts = 0
        self.in_burst = False
        self.pending = array.array("h")
        self.next_partial = PARTIAL_EVERY

    def feed(self, pcm):
        block = SAMPLE_RATE // 50
        samples = array.array("h")
        samples.frombytes(pcm)
        if sys.byteorder == "big":
            samples.byteswap()
        self.samples += len(samples)
        self.pending.extend(samples)
        while len(self.pending) >= block:
            chunk, self.pending = self.pending[:block], self.pending[block:]
            rms = math.sqrt(sum(s * s for s in chunk) / block)
            loud = rms >= SOUND_LEVEL
            self.sound_blocks += loud
            if loud and not self.in_burst:
                self.bursts += 1
            self.in_burst = loud

    def partial_due(self):
        if self.samples < self.next_partial:
            return False
        self.next_partial = self.samples + PARTIAL_EVERY
        return True

    def describe(self):
        seconds = self.samples / SAMPLE_RATE
        sound = self.sound_blocks / 50
        return f"heard {seconds:.1f} seconds of audio, {sound:.1f} of them sound, in {self.bursts} parts"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "speech-service/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("speech-service: " + (fmt % args) + "\n")

    def send_json(self, status, value):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/health":
            return self.send_json(200, {"status": "ok", "tts": bool(shutil.which("espeak-ng"))})
        if self.path.split("?")[0] == "/asr" and "websocket" in self.headers.get("Upgrade", "").lower():
            return self.run_asr()
        return self.send_json(404, {"error": "not found"})

    def do_POST(self):
        if self.path.split("?")[0] != "/tts":
            return self.send_json(404, {"error": "not found"})
        try:
            length = int(self.headers.get("Content-Length") or 0)
            request = json.loads(self.rfile.read(min(length, 65536)) or b"{}")
            text = str(request.get("text", "")).strip()
        except (ValueError, AttributeError):
            return self.send_json(400, {"error": "the body must be JSON: {\"text\": ..., \"sid\": 0}"})
        if not text or len(text) > MAX_TEXT:
            return self.send_json(400, {"error": f"text must have 1 to {MAX_TEXT} characters"})
        if not shutil.which("espeak-ng"):
            return self.send_json(503, {"error": "espeak-ng is not installed"})
        self.stream_speech(text, int(request.get("sid") or 0))

    def stream_speech(self, text, sid):
        voice = "cmn" if any("\u4e00" <= c <= "\u9fff" for c in text) else "en-us"
        variants = ["", "+f3", "+m3", "+f5"]
        command = ["espeak-ng", "--stdout", "-v", voice + variants[sid % len(variants)], "--", text]
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as process:
            try:
                header = read_exact(process.stdout, 44)  # RIFF/WAVE header of espeak-ng
                rate = struct.unpack("<I", header[24:28])[0]
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("X-Audio-Sample-Rate", str(rate))
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while True:
                    chunk = process.stdout.read1(8192)
                    if not chunk:
                        break
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.write(b"0\r\n\r\n")
            except Closed:
                self.send_json(500, {"error": "espeak-ng produced no audio"})
            except (BrokenPipeError, ConnectionResetError):
                process.kill()

    def run_asr(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.close_connection = True
        # Results are small frames: send each at once rather than after the peer's ACK.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        recogniser = Recogniser()
        send_text = lambda value: write_frame(self.wfile, 0x1, json.dumps(value).encode())
        try:
            while True:
                opcode, payload = read_frame(self.rfile)
                if opcode == 0x8:
                    break
                if opcode == 0x9:
                    write_frame(self.wfile, 0xA, payload)
                    continue
                if opcode != 0x2:
                    continue
                if len(payload) % 2:
                    send_text({"error": f"malformed audio: odd frame length {len(payload)}"})
                    break
                if not payload:
                    send_text({"text": recogniser.describe(), "is_final": True})
                    break
                recogniser.feed(payload)
                if recogniser.partial_due():
                    send_text({"text": recogniser.describe(), "is_final": False})
            write_frame(self.wfile, 0x8, struct.pack(">H", 1000))
        except (Closed, ConnectionError, socket.timeout):
            pass


def main():
    args = sys.argv[1:]
    host = "127.0.0.1"
    if len(args) >= 2 and args[0] == "--host":
        host, args = args[1], args[2:]
    if len(args) != 1 or not args[0].isdigit():
        sys.exit("usage: speech_service.py [--host ADDRESS] PORT")
    server = ThreadingHTTPServer((host, int(args[0])), Handler)
    server.daemon_threads = True
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
