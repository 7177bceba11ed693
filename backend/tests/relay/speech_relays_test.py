#!/usr/bin/python3
"""The speech relays on the running service, through to the sample speech service:
recognition (a session, and each bad input answered by one {"error"} frame and a closed
socket) and synthesis (the streamed answer as the service sends it; bad input refused).
Usage: speech_relays_test.py QUORVEX_BINARY SPEECH_SERVICE_SCRIPT"""
import asyncio
import json
import math
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from urllib.parse import quote

import websockets

QUORVEX, SPEECH_SERVICE = sys.argv[1], sys.argv[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_open(port, process):
    for _ in range(500):
        if process.poll() is not None:
            raise RuntimeError(f"process ended with {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.02)
    raise RuntimeError(f"nothing listens on {port}")


def tone(seconds, frame_samples=1365):
    """Sine at 440 Hz as 16 kHz s16le, in frames as the page sends them."""
    total = int(seconds * 16000)
    samples = [int(8000 * math.sin(2 * math.pi * 440 * n / 16000)) for n in range(total)]
    return [struct.pack(f"<{len(samples[i:i + frame_samples])}h", *samples[i:i + frame_samples])
            for i in range(0, total, frame_samples)]


class AsrRelay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.TemporaryDirectory()
        cls.port = free_port()
        env = dict(os.environ, QX_DATA_DIR=cls.data.name, QX_FRONTEND_DIR=cls.data.name)
        cls.service = subprocess.Popen([QUORVEX, "--port", str(cls.port), "--host", "127.0.0.1"],
                                       env=env, stderr=subprocess.PIPE)
        cls.speech_port = free_port()
        cls.speech = subprocess.Popen([sys.executable, SPEECH_SERVICE, str(cls.speech_port)],
                                      stderr=subprocess.DEVNULL)
        wait_until_open(cls.port, cls.service)
        wait_until_open(cls.speech_port, cls.speech)

    @classmethod
    def tearDownClass(cls):
        for process in (cls.speech, cls.service):
            process.terminate()
            process.wait(10)
        cls.log = cls.service.stderr.read().decode()
        cls.data.cleanup()

    def relay_url(self, host, port):
        return f"ws://127.0.0.1:{self.port}/api/voice-demo/asr?host={host}&port={port}"

    async def session(self, url, frames):
        """Sends the frames, then collects every text frame until the relay closes."""
        received = []
        async with websockets.connect(url, origin=f"http://127.0.0.1:{self.port}") as ws:
            try:
                for frame in frames:
                    await ws.send(frame)
            except websockets.ConnectionClosed:
                pass
            try:
                async for message in ws:
                    received.append(json.loads(message))
            except websockets.ConnectionClosed:
                pass
            # The relay ends the page's socket once the session is over.
            await asyncio.wait_for(ws.wait_closed(), 10)
        return received

    def run_session(self, url, frames):
        return asyncio.run(self.session(url, frames))

    def test_utterance_gets_partial_and_final_results(self):
        results = self.run_session(self.relay_url("127.0.0.1", self.speech_port), tone(1.2) + [b""])
        self.assertTrue(results, "no result")
        final = results[-1]
        self.assertTrue(final["is_final"], results)
        self.assertIn("heard 1.2 seconds of audio", final["text"])
        self.assertTrue(any(not r["is_final"] for r in results[:-1]), results)

    def test_bad_input_gets_one_error_and_a_closed_socket(self):
        closed_port = free_port()
        own = self.port
        cases = [
            (self.relay_url("127.0.0.1", "abc"), [], "whole number"),
            (self.relay_url("127.0.0.1", "70000"), [], "whole number"),
            (self.relay_url("", self.speech_port), [], "host"),
            (self.relay_url("127.0.0.1", own), tone(0.1), "This service itself"),
            # Spellings the resolver does not take cannot reach anything: refused or unreachable.
            (self.relay_url("127.1", own), [], ("This service itself", "Cannot connect")),
            (self.relay_url("2130706433", own), [], ("This service itself", "Cannot connect")),
            (self.relay_url("localhost", own), [], "This service itself"),
            (self.relay_url("127.0.0.1", closed_port), [], "Cannot connect"),
            (self.relay_url("127.0.0.1", self.speech_port), [b"\x01\x02\x03"], "Malformed audio"),
            (self.relay_url("127.0.0.1", self.speech_port), ["text instead of audio"], "binary"),
        ]
        for url, frames, expected in cases:
            with self.subTest(url=url, frames=len(frames)):
                results = self.run_session(url, frames)
                self.assertEqual(len(results), 1, results)
                error = results[0].get("error", "")
                accepted = expected if isinstance(expected, tuple) else (expected,)
                self.assertTrue(any(text in error for text in accepted), error)

    def test_socket_refused_from_foreign_origin(self):
        async def attempt():
            await websockets.connect(self.relay_url("127.0.0.1", self.speech_port),
                                     origin="http://attacker.example")
        with self.assertRaises(websockets.InvalidStatusCode) as refused:
            asyncio.run(attempt())
        self.assertEqual(refused.exception.status_code, 403)


class SynthesisRelay(AsrRelay):
    """The synthesis relay, against the same sample speech service."""

    # Only the synthesis tests run in this class.
    test_utterance_gets_partial_and_final_results = None
    test_bad_input_gets_one_error_and_a_closed_socket = None
    test_socket_refused_from_foreign_origin = None

    def post(self, port, path, body=None):
        headers = {"Origin": f"http://127.0.0.1:{self.port}"}
        if body is not None:
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body or b"",
                                         headers=headers, method="POST")
        try:
            with urllib.request.urlopen(request, timeout=30) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def test_streams_what_the_service_says(self):
        text = "Hello from the relay"
        direct = self.post(self.speech_port, "/tts", json.dumps({"text": text, "sid": 0}).encode())
        relayed = self.post(self.port, f"/api/voice-demo/tts?host=127.0.0.1&port={self.speech_port}"
                                       f"&text={quote(text)}&sid=0")
        self.assertEqual(relayed[0], 200, relayed[2][:200])
        self.assertEqual(relayed[1]["X-Audio-Sample-Rate"], direct[1]["X-Audio-Sample-Rate"])
        self.assertGreater(len(relayed[2]), 1000)
        self.assertEqual(relayed[2], direct[2])

    def test_bad_input_is_refused(self):
        base = "/api/voice-demo/tts?host=127.0.0.1"
        for query, status in [
            (f"&port=abc&text=hi", 422),
            (f"&port={self.speech_port}&text=", 422),
            (f"&port={self.speech_port}&text=hi&sid=x", 422),
            (f"&port={self.port}&text=hi", 403),
            (f"&port={free_port()}&text=hi", 502),
        ]:
            with self.subTest(query=query):
                got, _, body = self.post(self.port, base + query)
                self.assertEqual(got, status, body)
                self.assertTrue(json.loads(body)["detail"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
