/**
 * The `voice-demo` tool (alias `voice-chat`): speech recognition by holding a button and
 * speaking, speech synthesis by typing a text and hearing it, both through the backend's
 * relays to the device's speech service.
 */
import { deviceRelayApi } from '../../../core/api.js';
import { attr, byId } from '../../../core/dom.js';
import { escapeHtml } from '../../../core/escape.js';
import { t } from '../../../core/i18n.js';
import { Toast } from '../../../core/toast.js';
import { stepRenderers } from '../registry.js';
import { findStep } from '../state.js';
import { markDeviceComplete } from '../step-status.js';
import {
  PcmChunker,
  answerSampleRate,
  floatToPcm16,
  pcm16ToFloat,
  playbackPercent,
  resampleTo16k,
  waveformColumns,
} from './audio-pcm.js';
import { liveInputValues, toolFrame } from './tool-frame.js';

const DEFAULT_SERVICE_PORT = 8621;
const PROCESSOR_BUFFER = 4096;
const CLOSE_DELAY_MS = 500;
const FALLBACK_COLOR = '#8CC63F';

/** Audio state per step, from its first use until cleanup. */
const audioStates = new Map();

function audioState(stepId) {
  if (!audioStates.has(stepId)) {
    audioStates.set(stepId, {
      stream: null,
      recordContext: null,
      processor: null,
      socket: null,
      session: null,
      playContext: null,
      isRecording: false,
      isTtsPlaying: false,
    });
  }
  return audioStates.get(stepId);
}

function deviceHost(stepId) {
  const field = byId(`input-${stepId}-host`);
  const step = findStep(stepId);
  return String(field ? field.value : ((step ? liveInputValues(step).host : '') ?? '')).trim();
}

const servicePort = (stepId) => findStep(stepId)?.voice_demo?.service_port ?? DEFAULT_SERVICE_PORT;

function showResult(stepId, text, kind) {
  const area = byId(`asr-result-${stepId}`);
  if (!area) return;
  const line = document.createElement('div');
  line.className = `voice-demo-${kind}`;
  line.textContent = text;
  area.replaceChildren(line);
}

function showFrame(stepId, data) {
  let message;
  try {
    message = JSON.parse(data);
  } catch {
    showResult(stepId, String(data), 'partial');
    return;
  }
  if (message && typeof message === 'object' && 'text' in message) {
    const final = message.is_final === true || message.final === true;
    showResult(stepId, String(message.text ?? ''), final ? 'final' : 'partial');
  } else if (message && typeof message === 'object' && 'error' in message) {
    showResult(stepId, String(message.error), 'error');
  } else {
    showResult(stepId, String(data), 'partial');
  }
}

function clearRecordingMark(stepId) {
  const state = audioState(stepId);
  state.isRecording = false;
  byId(`asr-btn-${stepId}`)?.classList.remove('recording');
}

function startCapture(stepId, session) {
  const state = audioState(stepId);
  const context = new AudioContext();
  const source = context.createMediaStreamSource(session.stream);
  const processor = context.createScriptProcessor(PROCESSOR_BUFFER, 1, 1);
  processor.onaudioprocess = (event) => {
    if (!state.isRecording || session.socket.readyState !== WebSocket.OPEN) return;
    const samples = event.inputBuffer.getChannelData(0);
    session.socket.send(floatToPcm16(resampleTo16k(samples, context.sampleRate)));
  };
  source.connect(processor);
  processor.connect(context.destination);
  state.recordContext = context;
  state.processor = processor;
  state.isRecording = true;
  byId(`asr-btn-${stepId}`)?.classList.add('recording');
  showResult(stepId, t('voiceDemo.listening'), 'partial');
}

export async function startRecording(stepId) {
  const state = audioState(stepId);
  if (state.isRecording || state.session) return;
  const host = deviceHost(stepId);
  if (!host) {
    Toast.warning(t('voiceDemo.enterHost'));
    return;
  }
  const session = { stream: null, socket: null, stopped: false };
  state.session = session;
  try {
    session.stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: true, sampleRate: 16000 },
    });
  } catch (error) {
    if (error?.name === 'NotAllowedError') Toast.error(t('voiceDemo.micDenied'));
    else Toast.error(`${t('voiceDemo.micError')}: ${error?.message ?? error}`);
    stopRecording(stepId);
    return;
  }
  state.stream = session.stream;
  if (session.stopped) {
    session.stream.getTracks().forEach((track) => track.stop());
    return;
  }
  const socket = new WebSocket(deviceRelayApi.asrSocketUrl(host, servicePort(stepId)));
  socket.binaryType = 'arraybuffer';
  session.socket = socket;
  state.socket = socket;
  socket.onopen = () => {
    if (session.stopped) return;
    startCapture(stepId, session);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') showFrame(stepId, event.data);
  };
  socket.onerror = () => {
    // Closing a socket that never opened (a quick release) is no failure to show.
    if (session.stopped) return;
    showResult(stepId, t('voiceDemo.connectionFailed'), 'error');
    stopRecording(stepId);
  };
  socket.onclose = () => {
    // A newer recording's mark is its own.
    if (!state.session || state.session === session) clearRecordingMark(stepId);
  };
}

export function stopRecording(stepId) {
  const state = audioStates.get(stepId);
  if (!state) return;
  const session = state.session;
  if (session) session.stopped = true;
  const socket = state.socket;
  if (socket?.readyState === WebSocket.OPEN) socket.send(new ArrayBuffer(0));
  state.processor?.disconnect();
  state.processor = null;
  state.recordContext?.close().catch(() => {});
  state.recordContext = null;
  state.stream?.getTracks().forEach((track) => track.stop());
  state.stream = null;
  if (socket) {
    setTimeout(() => {
      if (socket.readyState === WebSocket.OPEN || socket.readyState === WebSocket.CONNECTING) socket.close();
    }, CLOSE_DELAY_MS);
  }
  state.socket = null;
  state.session = null;
  clearRecordingMark(stepId);
}

function drawWaveform(stepId, samples) {
  const canvas = byId(`tts-waveform-${stepId}`);
  if (!canvas) return;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.floor(canvas.clientWidth || 300));
  const height = Math.max(1, Math.floor(canvas.clientHeight || 60));
  canvas.width = width * ratio;
  canvas.height = height * ratio;
  const context = canvas.getContext('2d');
  if (!context) return;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  const color = getComputedStyle(document.documentElement).getPropertyValue('--primary').trim();
  context.fillStyle = color || FALLBACK_COLOR;
  const mid = height / 2;
  waveformColumns(samples, width).forEach(([min, max], x) => {
    const top = mid + min * mid;
    context.fillRect(x, top, 1, Math.max(1, mid + max * mid - top));
  });
}

function setTtsButton(stepId, label, disabled) {
  const button = byId(`tts-btn-${stepId}`);
  if (!button) return;
  button.textContent = label;
  button.disabled = disabled;
}

function setProgress(stepId, percent) {
  const bar = byId(`tts-progress-${stepId}`);
  if (bar) bar.style.width = `${percent}%`;
}

/** Plays a streamed PCM answer piece by piece; resolves when the body has been read. */
async function playStream(stepId, response, context, playback) {
  const rate = answerSampleRate(response.headers.get('X-Audio-Sample-Rate'));
  const reader = response.body.getReader();
  const chunker = new PcmChunker();
  const received = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received.push(value);
    total += value.length;
    const whole = chunker.push(value);
    if (!whole) continue;
    const samples = pcm16ToFloat(whole);
    const buffer = context.createBuffer(1, samples.length, rate);
    buffer.copyToChannel(samples, 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const first = !playback.last;
    const start = Math.max(playback.endTime, context.currentTime);
    source.start(start);
    playback.endTime = start + buffer.duration;
    playback.scheduled += buffer.duration;
    playback.last = source;
    if (first) setTtsButton(stepId, t('voiceDemo.playing'), true);
  }
  if (total < 4) throw new Error(`Empty audio response (${total} bytes)`);
  const all = new Uint8Array(total - (total % 2));
  let offset = 0;
  for (const chunk of received) {
    const room = all.length - offset;
    all.set(room < chunk.length ? chunk.subarray(0, room) : chunk, offset);
    offset += Math.min(room, chunk.length);
  }
  drawWaveform(stepId, pcm16ToFloat(all));
}

export async function synthesize(stepId) {
  const state = audioState(stepId);
  if (state.isTtsPlaying) return;
  const host = deviceHost(stepId);
  const text = byId(`tts-input-${stepId}`)?.value.trim() ?? '';
  if (!host) {
    Toast.warning(t('voiceDemo.enterHost'));
    return;
  }
  if (!text) {
    Toast.warning(t('voiceDemo.enterText'));
    return;
  }
  state.isTtsPlaying = true;
  setTtsButton(stepId, t('voiceDemo.generating'), true);
  const player = byId(`tts-player-${stepId}`);
  if (player) player.hidden = false;
  setProgress(stepId, 0);
  const playback = { endTime: 0, scheduled: 0, last: null, startedAt: 0, context: null };
  const finish = () => {
    state.isTtsPlaying = false;
    setTtsButton(stepId, t('voiceDemo.generate'), false);
  };
  const animate = () => {
    if (!state.isTtsPlaying || !playback.context) return;
    setProgress(stepId, playbackPercent(playback.context.currentTime - playback.startedAt, playback.scheduled));
    requestAnimationFrame(animate);
  };
  try {
    const response = await deviceRelayApi.tts(host, servicePort(stepId), text, 0);
    if (!state.playContext) state.playContext = new AudioContext();
    const context = state.playContext;
    if (context.state === 'suspended') await context.resume();
    playback.context = context;
    playback.startedAt = context.currentTime;
    requestAnimationFrame(animate);
    await playStream(stepId, response, context, playback);
    if (playback.last) playback.last.onended = finish;
    else finish();
  } catch (error) {
    console.error('TTS error:', error);
    Toast.error(`${t('voiceDemo.ttsFailed')}: ${error?.message ?? error}`);
    finish();
  }
}

export const voiceDemoRenderer = {
  render(step, state, descriptionHtml) {
    const id = attr(step.id);
    return toolFrame(
      step,
      descriptionHtml,
      `<div id="voice-demo-container-${id}" class="voice-demo">
        <section class="voice-demo-panel">
          <h4>${escapeHtml(t('voiceDemo.asrTitle'))}</h4>
          <div id="asr-result-${id}" class="voice-demo-result"><div class="voice-demo-hint">${escapeHtml(t('voiceDemo.asrHint'))}</div></div>
          <button type="button" id="asr-btn-${id}" class="btn btn-primary voice-demo-mic">${escapeHtml(t('voiceDemo.holdToRecord'))}</button>
        </section>
        <section class="voice-demo-panel">
          <h4>${escapeHtml(t('voiceDemo.ttsTitle'))}</h4>
          <textarea id="tts-input-${id}" class="form-input" rows="3" placeholder="${attr(t('voiceDemo.ttsPlaceholder'))}"></textarea>
          <button type="button" id="tts-btn-${id}" class="btn btn-primary">${escapeHtml(t('voiceDemo.generate'))}</button>
          <div id="tts-player-${id}" class="voice-demo-player" hidden>
            <canvas id="tts-waveform-${id}" class="voice-demo-waveform"></canvas>
            <div class="voice-demo-progress"><div id="tts-progress-${id}" class="voice-demo-progress-bar"></div></div>
          </div>
        </section>
      </div>`,
    );
  },

  init(stepId) {
    if (!byId(`voice-demo-container-${stepId}`)) return;
    const record = byId(`asr-btn-${stepId}`);
    if (record) {
      const press = (event) => {
        event.preventDefault();
        startRecording(stepId);
      };
      const release = (event) => {
        event.preventDefault();
        stopRecording(stepId);
      };
      record.onmousedown = press;
      record.ontouchstart = press;
      for (const name of ['onmouseup', 'onmouseleave', 'ontouchend', 'ontouchcancel']) record[name] = release;
    }
    const generate = byId(`tts-btn-${stepId}`);
    if (generate) generate.onclick = () => synthesize(stepId);
  },

  deploy(stepId, onDone) {
    markDeviceComplete(stepId, onDone);
  },

  cleanup(stepId) {
    const state = audioStates.get(stepId);
    if (!state) return;
    stopRecording(stepId);
    state.playContext?.close().catch(() => {});
    audioStates.delete(stepId);
  },
};

if (!stepRenderers.get('voice-demo'))
  stepRenderers.register('voice-demo', voiceDemoRenderer, { aliases: ['voice-chat'] });
