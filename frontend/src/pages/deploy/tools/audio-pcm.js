/** Audio helpers of the voice demo: resampling, 16-bit PCM both ways, waveform buckets. */

export const ASR_SAMPLE_RATE = 16000;
export const DEFAULT_TTS_SAMPLE_RATE = 24000;

/** Linear-interpolation resampling from `fromRate` to 16000 samples per second. */
export function resampleTo16k(samples, fromRate) {
  if (fromRate === ASR_SAMPLE_RATE) return samples;
  const ratio = fromRate / ASR_SAMPLE_RATE;
  const length = Math.round(samples.length / ratio);
  const out = new Float32Array(length);
  const last = samples.length - 1;
  for (let i = 0; i < length; i += 1) {
    const position = i * ratio;
    const index = Math.floor(position);
    const fraction = position - index;
    out[i] = samples[index] * (1 - fraction) + samples[Math.min(index + 1, last)] * fraction;
  }
  return out;
}

/** Float samples (clamped to −1…1) as 16-bit signed little-endian PCM. */
export function floatToPcm16(samples) {
  const view = new DataView(new ArrayBuffer(samples.length * 2));
  for (let i = 0; i < samples.length; i += 1) {
    const sample = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(i * 2, Math.trunc(sample < 0 ? sample * 32768 : sample * 32767), true);
  }
  return view.buffer;
}

/** 16-bit signed little-endian PCM bytes (an even count) as float samples. */
export function pcm16ToFloat(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out = new Float32Array(Math.floor(bytes.byteLength / 2));
  for (let i = 0; i < out.length; i += 1) out[i] = view.getInt16(i * 2, true) / 32768;
  return out;
}

/**
 * Splits a PCM stream arriving in chunks of any length into whole samples: an odd last
 * byte is held back and put in front of the next chunk.
 */
export class PcmChunker {
  constructor() {
    this.leftover = null;
  }

  /** @returns {Uint8Array|null} the whole samples available now (at least one), else null */
  push(chunk) {
    let bytes = chunk;
    if (this.leftover) {
      bytes = new Uint8Array(this.leftover.length + chunk.length);
      bytes.set(this.leftover);
      bytes.set(chunk, this.leftover.length);
      this.leftover = null;
    }
    const even = bytes.length - (bytes.length % 2);
    if (even < bytes.length) this.leftover = bytes.slice(even);
    return even >= 2 ? bytes.subarray(0, even) : null;
  }
}

/** The sample rate named by the answer's `X-Audio-Sample-Rate` header, else 24000. */
export function answerSampleRate(headerValue) {
  const rate = Number.parseInt(headerValue ?? '', 10);
  return Number.isFinite(rate) && rate > 0 ? rate : DEFAULT_TTS_SAMPLE_RATE;
}

/** Per pixel column, the [min, max] of its bucket of ⌈samples ÷ width⌉ samples. */
export function waveformColumns(samples, width) {
  const bucket = Math.ceil(samples.length / width);
  const columns = [];
  for (let x = 0; x < width; x += 1) {
    let min = 1;
    let max = -1;
    for (let j = 0; j < bucket; j += 1) {
      const value = samples[x * bucket + j] ?? 0;
      if (value < min) min = value;
      if (value > max) max = value;
    }
    columns.push([min, max]);
  }
  return columns;
}

/** Playback progress in percent: 5 until something is scheduled. */
export function playbackPercent(elapsedSeconds, scheduledSeconds) {
  if (scheduledSeconds <= 0) return 5;
  return Math.min(100, (elapsedSeconds / scheduledSeconds) * 100);
}
