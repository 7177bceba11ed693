/**
 * What a preview connects to, worked out from its definition (`DeployStep.preview`) and the
 * values of its inputs form: the picture's address and the MQTT subscription.
 */
import { fillTemplate } from '../../rules/templates.js';

export const DEFAULT_TOPIC = 'inference/results';
const DEFAULT_PORT = 1883;

/** Trimmed; `http://` put in front unless it names http or https already. */
export function normaliseWebAddress(address) {
  const text = String(address ?? '').trim();
  if (!text) return '';
  return /^https?:\/\//i.test(text) ? text : `http://${text}`;
}

const filled = (template, values) => (template ? fillTemplate(String(template), values) : '');

function integerOr(value, fallback) {
  const number = Number.parseInt(String(value ?? ''), 10);
  return Number.isFinite(number) ? number : fallback;
}

/** The picture part: {mjpegDirectUrl} for `mjpeg_direct`, {externalUrl} for `external_url`, else {rtspUrl}. */
export function videoOptions(preview, values) {
  const video = preview?.video ?? {};
  if (video.type === 'mjpeg_direct' || video.type === 'external_url') {
    const address = normaliseWebAddress(filled(video.mjpeg_url_template || video.rtsp_url_template, values));
    return video.type === 'mjpeg_direct' ? { mjpegDirectUrl: address } : { externalUrl: address };
  }
  const rtspUrl = (video.rtsp_url_template ? filled(video.rtsp_url_template, values) : values.rtsp_url) ?? '';
  return { rtspUrl: String(rtspUrl).trim() };
}

/** The MQTT part: broker, port, topic and, when there is one, the login. */
export function mqttOptions(preview, values) {
  const mqtt = preview?.mqtt ?? {};
  const options = {
    mqttBroker: mqtt.broker_template ? filled(mqtt.broker_template, values) : (values.mqtt_broker ?? ''),
    mqttPort: mqtt.port_template
      ? integerOr(filled(mqtt.port_template, values), DEFAULT_PORT)
      : mqtt.port !== undefined && mqtt.port !== null
        ? integerOr(mqtt.port, DEFAULT_PORT)
        : integerOr(values.mqtt_port, DEFAULT_PORT),
    mqttTopic:
      (mqtt.topic_template ? filled(mqtt.topic_template, values) : '') ||
      values.mqtt_topic ||
      mqtt.topic ||
      DEFAULT_TOPIC,
  };
  if (mqtt.username_template) {
    const username = filled(mqtt.username_template, values);
    if (username) {
      options.mqttUsername = username;
      options.mqttPassword =
        (mqtt.password_template ? filled(mqtt.password_template, values) : '') ||
        mqtt.password ||
        values.mqtt_password ||
        '';
    }
  } else if (mqtt.username || values.mqtt_username) {
    options.mqttUsername = mqtt.username || values.mqtt_username;
    options.mqttPassword = mqtt.password || values.mqtt_password || '';
  }
  return options;
}

/** The target type a device action is sent with, or undefined when none applies. */
export function actionTargetType(target, targetId) {
  const map = {
    docker_local: 'docker_local',
    docker_remote: 'docker_remote',
    local: 'docker_local',
    remote: 'docker_remote',
  };
  return map[target?.target_type ?? target?.method] ?? map[targetId];
}

/** An external address is usable when it parses and names a host without template marks. */
export function usableExternalAddress(address) {
  try {
    const url = new URL(address);
    return Boolean(url.hostname) && !url.hostname.includes('{') && !url.hostname.includes('%7B');
  } catch {
    return false;
  }
}
