#!/usr/bin/env python3
"""A small model API for trying the deploy page's model test tools without hardware.

GET  /health         -> {"status": "ok"}
POST /v1/chat        {"prompt"} -> {"choices": [{"message": {"content"}}]}
POST /v1/detect      multipart field "file" (an image) -> {"predictions": [{"class", "confidence", "box"}]}
POST /v1/vision-chat {"prompt", "image": data URL} -> {"answer"}
POST /v1/generate    {"prompt", "image": optional Base64} -> {"image": Base64 PNG}

No model inside: answers are computed from the input (lengths, image size, colours), so
every tool shows a real result. Python 3 standard library only.
Usage: model_service.py [--host H] PORT
"""
import base64
import binascii
import hashlib
import json
import struct
import sys
import zlib
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 32 * 1024 * 1024


def image_size(data):
    """(format, width, height) of a PNG, GIF or JPEG image; None for anything else."""
    if data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) >= 24:
        width, height = struct.unpack(">II", data[16:24])
        return "PNG", width, height
    if data[:6] in (b"GIF87a", b"GIF89a"):
        width, height = struct.unpack("<HH", data[6:10])
        return "GIF", width, height
    if data.startswith(b"\xff\xd8"):
        at = 2
        while at + 9 < len(data):
            if data[at] != 0xFF:
                return None
            marker = data[at + 1]
            length = struct.unpack(">H", data[at + 2:at + 4])[0]
            if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
                height, width = struct.unpack(">HH", data[at + 5:at + 9])
                return "JPEG", width, height
            at += 2 + length
    return None


def png(width, height, pixel):
    """A PNG of the given size; pixel(x, y) -> (r, g, b)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def is_chinese(text):
    return any("\u4e00" <= c <= "\u9fff" for c in text)


def chat_reply(prompt):
    words = len(prompt.split())
    if is_chinese(prompt):
        return f"你说的是：“{prompt}”（{len(prompt)} 个字符）。这是示例模型服务的回答。"
    return f'You said: "{prompt}" ({words} words, {len(prompt)} characters). This answer comes from the sample model service.'


def decode_image(value):
    """Bytes of an image given as a data URL or bare Base64; None when it is neither."""
    if not isinstance(value, str) or not value:
        return None
    if value.startswith("data:"):
        value = value.split(",", 1)[-1]
    try:
        return base64.b64decode(value, validate=True)
    except (binascii.Error, ValueError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "model-service/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("model-service: " + (fmt % args) + "\n")

    def send_json(self, status, value):
        body = json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            raise ValueError("the request is too large")
        return self.rfile.read(length)

    def read_json(self):
        try:
            value = json.loads(self.read_body() or b"{}")
        except json.JSONDecodeError as error:
            raise ValueError(f"the body is not JSON: {error}") from None
        if not isinstance(value, dict):
            raise ValueError("the body must be a JSON object")
        return value

    def do_GET(self):
        if self.path == "/health":
            return self.send_json(200, {"status": "ok"})
        return self.send_json(404, {"error": "not found"})

    def do_POST(self):
        routes = {
            "/v1/chat": self.chat,
            "/v1/detect": self.detect,
            "/v1/vision-chat": self.vision_chat,
            "/v1/generate": self.generate,
        }
        route = routes.get(self.path.split("?")[0])
        if not route:
            return self.send_json(404, {"error": "not found"})
        try:
            return route()
        except ValueError as error:
            return self.send_json(400, {"error": str(error)})

    def chat(self):
        prompt = str(self.read_json().get("prompt", "")).strip()
        if not prompt:
            raise ValueError("prompt is empty")
        self.send_json(200, {"choices": [{"message": {"role": "assistant", "content": chat_reply(prompt)}}]})

    def detect(self):
        content_type = self.headers.get("Content-Type", "")
        if not content_type.startswith("multipart/form-data"):
            raise ValueError("send the image as multipart/form-data, field \"file\"")
        message = BytesParser(policy=HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + self.read_body())
        files = {part.get_param("name", header="content-disposition"): part.get_payload(decode=True)
                 for part in message.iter_parts()}
        size = image_size(files.get("file") or b"")
        if not size:
            raise ValueError("field \"file\" holds no PNG, GIF or JPEG image")
        _, width, height = size
        self.send_json(200, {
            "width": width,
            "height": height,
            "predictions": [
                {"class": "image", "confidence": 0.99, "box": [2, 22, width - 2, height - 2]},
                {"class": "centre", "confidence": 0.75,
                 "box": [width // 4, height // 4, 3 * width // 4, 3 * height // 4]},
            ],
        })

    def vision_chat(self):
        request = self.read_json()
        size = image_size(decode_image(request.get("image")) or b"")
        if not size:
            raise ValueError("image must be a PNG, GIF or JPEG data URL")
        kind, width, height = size
        prompt = str(request.get("prompt", "")).strip()
        if is_chinese(prompt):
            answer = f"这是一张 {width}×{height} 像素的 {kind} 图片。你的问题是：“{prompt}”"
        else:
            answer = f'This is a {kind} image of {width}×{height} pixels. You asked: "{prompt}"'
        self.send_json(200, {"answer": answer})

    def generate(self):
        request = self.read_json()
        prompt = str(request.get("prompt", ""))
        seed = hashlib.sha256(prompt.encode()).digest()
        first, second = seed[:3], seed[3:6]
        reference = decode_image(request.get("image"))
        if reference and image_size(reference):
            second = bytes(255 - c for c in first)
        side = 128

        def pixel(x, y):
            t = (x + y) / (2 * side)
            return tuple(int(a * (1 - t) + b * t) for a, b in zip(first, second))

        self.send_json(200, {"image": base64.b64encode(png(side, side, pixel)).decode()})


def main():
    args = sys.argv[1:]
    host = "127.0.0.1"
    if len(args) >= 2 and args[0] == "--host":
        host, args = args[1], args[2:]
    if len(args) != 1 or not args[0].isdigit():
        sys.exit("usage: model_service.py [--host ADDRESS] PORT")
    server = ThreadingHTTPServer((host, int(args[0])), Handler)
    server.daemon_threads = True
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
