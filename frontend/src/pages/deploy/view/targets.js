/** The target selector of a step (three layouts) and the target-dependent content. */
import { escapeHtml } from '../../../core/escape.js';
import { getLocalizedField, t } from '../../../core/i18n.js';
import {
  groupTargetsByKind,
  isLocalTarget,
  resolveTarget,
  selectorLayout,
  shownTargetOfGroup,
  targetKind,
} from '../rules/targets.js';
import { deployIcons } from './icons.js';
import { attr } from '../../../core/dom.js';

/** A message that counts as missing when the lookup answers with its own key. */
function known(key, params) {
  const text = t(key, params);
  return text === key ? '' : text;
}

/**
 * @param {string} kind
 * @param {string} id the shown target's id
 * @param {object} target
 * @param {boolean} deviceNameApplies whether "Deploy to {device}" may be used
 */
function optionTexts(kind, id, target, deviceNameApplies) {
  const name =
    (deviceNameApplies && target?.device_name
      ? known('deploy.methodLabels.remoteWithDevice.name', { device: target.device_name })
      : '') ||
    known(`deploy.methodLabels.${kind}.name`) ||
    getLocalizedField(target, 'name') ||
    id;
  const desc = known(`deploy.methodLabels.${kind}.desc`) || getLocalizedField(target, 'description');
  return { name, desc };
}

function option({ stepId, group, value, dataAttr, selected, icon, texts, extra = '' }) {
  return `
    <label class="deploy-mode-option${selected ? ' selected' : ''}" data-device-id="${attr(stepId)}" ${dataAttr}>
      <input type="radio" name="${group}" value="${attr(value)}"${selected ? ' checked' : ''}>
      <span class="deploy-mode-icon">${icon}</span>
      <span class="deploy-mode-text"><span class="deploy-mode-name">${escapeHtml(texts.name)}</span><span class="deploy-mode-desc">${escapeHtml(texts.desc)}</span></span>
      ${extra}
    </label>`;
}

const targetLabel = (id, target) => target?.device_name || getLocalizedField(target, 'name') || id;

function deviceAwareSelector(step, state) {
  const targets = step.targets;
  const groups = groupTargetsByKind(targets);
  const selectedGroup = groups.find((group) => group.ids.includes(state.selectedTarget)) ?? groups[0];
  const options = groups.map((group) => {
    const shown = shownTargetOfGroup(group, targets, state.selectedTarget, state.lastSelectedByMethod);
    const select =
      group.ids.length > 1
        ? `<div class="deploy-method-device-select" data-device-id="${attr(step.id)}" data-method="${attr(group.kind)}">
             <span>${escapeHtml(t('deploy.methodDeviceLabel'))}</span>
             <select aria-label="${attr(t('deploy.methodDeviceLabel'))}">${group.ids.map((id) => `<option value="${attr(id)}"${id === shown ? ' selected' : ''}>${escapeHtml(targetLabel(id, targets[id]))}</option>`).join('')}</select>
           </div>`
        : '';
    return option({
      stepId: step.id,
      group: `target-type-${attr(step.id)}`,
      value: group.kind,
      dataAttr: `data-target-type="${attr(group.kind)}"`,
      selected: group === selectedGroup,
      icon: group.kind === 'remote' ? deployIcons.server : deployIcons.machine,
      texts: optionTexts(group.kind, shown, targets[shown], group.kind === 'remote'),
      extra: select,
    });
  });
  return `<div class="deploy-mode-selector deploy-mode-selector--device-aware" id="target-selector-${attr(step.id)}">${options.join('')}</div>`;
}

function localRemoteSelector(step, state) {
  const targets = step.targets;
  const entries = Object.entries(targets);
  const localEntry = entries.find(([id, target]) => isLocalTarget(id, target));
  const remotes = entries.filter(([id, target]) => !isLocalTarget(id, target));
  const remoteSelected = !isLocalTarget(state.selectedTarget, targets[state.selectedTarget]);
  const shownRemote =
    remotes.find(([id]) => id === state.selectedTarget) ?? remotes.find(([, r]) => r.default) ?? remotes[0];
  const remoteSelect =
    remoteSelected && remotes.length > 1
      ? `<div id="remote-device-select-wrap-${attr(step.id)}" class="deploy-remote-select-wrap">
           <select id="remote-device-select-${attr(step.id)}">${remotes.map(([id, target]) => `<option value="${attr(id)}"${id === shownRemote[0] ? ' selected' : ''}>${escapeHtml(getLocalizedField(target, 'name') || id)}</option>`).join('')}</select>
         </div>`
      : '';
  return `
    <div class="deploy-mode-selector" id="target-selector-${attr(step.id)}">
      ${option({ stepId: step.id, group: `target-type-${attr(step.id)}`, value: 'local', dataAttr: 'data-target-type="local"', selected: !remoteSelected, icon: deployIcons.machine, texts: optionTexts('local', localEntry[0], localEntry[1], false) })}
      ${option({ stepId: step.id, group: `target-type-${attr(step.id)}`, value: 'remote', dataAttr: 'data-target-type="remote"', selected: remoteSelected, icon: deployIcons.server, texts: optionTexts('remote', shownRemote[0], shownRemote[1], true), extra: remoteSelect })}
    </div>`;
}

function listSelector(step, state) {
  const options = Object.entries(step.targets).map(([id, target]) => {
    const kind = targetKind(id, target);
    return option({
      stepId: step.id,
      group: `target-${attr(step.id)}`,
      value: id,
      dataAttr: `data-target-id="${attr(id)}"`,
      selected: id === state.selectedTarget,
      icon: kind === 'local' ? deployIcons.machine : deployIcons.server,
      texts: optionTexts(kind, id, target, kind !== 'local'),
    });
  });
  return `<div class="deploy-mode-selector" id="target-selector-${attr(step.id)}">${options.join('')}</div>`;
}

/** @returns {string} the selector in the layout the step's targets call for */
export function targetSelector(step, state) {
  const layout = selectorLayout(step.targets);
  if (layout === 'device-aware') return deviceAwareSelector(step, state);
  if (layout === 'local-remote') return localRemoteSelector(step, state);
  return listSelector(step, state);
}

/** @returns {{id: string, target: object, remote: boolean}|null} the target in force and its remote flag */
export function chosenTarget(step, state) {
  const resolved = resolveTarget(step, state?.selectedTarget);
  if (!resolved) return null;
  return { ...resolved, remote: targetKind(resolved.id, resolved.target) === 'remote' };
}
