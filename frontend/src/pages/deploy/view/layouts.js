/** Step sections and the layouts of their bodies. */
import { escapeHtml } from '../../../core/escape.js';
import { stepRenderers } from '../registry.js';
import { dataChannelsBlock } from '../tools/data-viewer.js';
import { isManualStep } from '../rules/steps.js';
import { priorStepInputs } from '../rules/templates.js';
import { definitionSteps, page } from '../state.js';
import {
  actionArea,
  contentHtml,
  instructions,
  logArea,
  notesBlock,
  serviceWarning,
  stepTitle,
  wiringBlock,
} from './common.js';
import { SSH_FIELDS, inputFields, inputForm, modelSelection, serialPortSelect, shownInputs, sshForm } from './forms.js';
import { deployIcons } from './icons.js';
import { previousRunNote } from './previous-run.js';
import { chosenTarget, targetSelector } from './targets.js';
import { attr } from '../../../core/dom.js';

/** The values of the steps before this one in the definition's order. */
export function priorValuesFor(stepId) {
  const steps = definitionSteps();
  const index = steps.findIndex((step) => step.id === stepId);
  return priorStepInputs(steps, index < 0 ? steps.length : index, page.stepStates);
}

function inputArgs(step, inputs, excluded = []) {
  return {
    step,
    inputs: shownInputs(inputs, page.solution?.id, excluded),
    state: page.stepStates.get(step.id),
    prior: priorValuesFor(step.id),
    solutionId: page.solution?.id,
  };
}

/** The step's own user-input form, as tools draw it above their controls. */
export function stepInputForm(step) {
  return inputForm(inputArgs(step, step.user_inputs ?? []));
}

const connectionOf = (step) => step.ui_traits?.connection;

/** The part of a target step that depends on the chosen target. */
export function targetContent(step) {
  const state = page.stepStates.get(step.id);
  const chosen = chosenTarget(step, state);
  const target = chosen?.target ?? {};
  const section = target.section ?? {};
  const wiring = wiringBlock(section.wiring ?? step.section?.wiring);
  const intro = target.section?.description ? instructions(section.description) : '';
  const inputs = target.user_inputs ?? step.user_inputs ?? [];
  const ssh = connectionOf(step) === 'ssh';
  const scope = step.ui_traits?.connection_scope;
  let body;
  if (scope === 'device') {
    body = inputForm(inputArgs(step, inputs, SSH_FIELDS));
  } else if (ssh && chosen?.remote) {
    body = sshForm({ step, target, state, extraFields: inputFields(inputArgs(step, inputs, SSH_FIELDS)) });
  } else if (ssh) {
    body = sshForm({ step, target, state });
  } else if (scope === 'target' && chosen?.remote) {
    body = sshForm({ step, target, state, extraFields: inputFields(inputArgs(step, inputs, SSH_FIELDS)) });
  } else if (connectionOf(step) === 'serial') {
    body = serialPortSelect(step) + (step.ui_traits?.show_model_selection ? modelSelection(step, state) : '');
  } else if (step.ui_traits?.show_model_selection) {
    body = modelSelection(step, state);
  } else {
    body = inputForm(inputArgs(step, inputs, ssh ? SSH_FIELDS : []));
  }
  return `${wiring}${intro}${body}`;
}

function targetLayout(step) {
  const state = page.stepStates.get(step.id);
  const deviceScopeSsh = connectionOf(step) === 'ssh' && step.ui_traits?.connection_scope === 'device';
  return `
    ${instructions(step.section?.description)}
    ${targetSelector(step, state)}
    ${serviceWarning(step)}
    ${deviceScopeSsh ? sshForm({ step, target: chosenTarget(step, state)?.target, state }) : ''}
    <div id="target-content-${attr(step.id)}" class="deploy-target-content">${targetContent(step)}</div>
    ${actionArea(step, { manual: false })}`;
}

function automatedLayout(step) {
  const state = page.stepStates.get(step.id);
  const script = step.type === 'script';
  const inputs = step.user_inputs ?? [];
  const connection = connectionOf(step);
  let connectionPart = '';
  if (connection === 'ssh') connectionPart = sshForm({ step, state }) + inputForm(inputArgs(step, inputs, SSH_FIELDS));
  else if (connection === 'serial') connectionPart = serialPortSelect(step);
  else if (!script) connectionPart = inputForm(inputArgs(step, inputs));
  return `
    ${serviceWarning(step)}
    ${script ? inputForm(inputArgs(step, inputs)) : ''}
    ${wiringBlock(step.section?.wiring)}
    ${instructions(step.section?.description)}
    ${connectionPart}
    ${step.ui_traits?.show_model_selection ? modelSelection(step, state) : ''}
    ${actionArea(step, { manual: false })}`;
}

function manualLayout(step) {
  return `${wiringBlock(step.section?.wiring)}${instructions(step.section?.description)}${actionArea(step, { manual: true })}`;
}

/** @returns {string} the body of a step section, by the first layout that applies */
export function sectionBody(step) {
  const state = page.stepStates.get(step.id);
  if (step.modes && Object.keys(step.modes).length > 0) {
    return stepRenderers.get('verify-modes').render(step, state, contentHtml(step.section?.description));
  }
  const renderer = stepRenderers.get(step.ui_traits?.renderer);
  // Tools receive the description ready to insert: sanitised, asset links resolved.
  if (renderer?.render) return renderer.render(step, state, contentHtml(step.section?.description));
  if (isManualStep(step)) return manualLayout(step);
  if (step.ui_traits?.has_targets && step.targets) return targetLayout(step);
  return automatedLayout(step);
}

/** Post-deploy and troubleshooting notes: the chosen target's, else the step's. */
export function stepNotes(step) {
  const target = step.ui_traits?.has_targets ? chosenTarget(step, page.stepStates.get(step.id))?.target : null;
  return {
    postDeploy: target?.section?.post_deploy || step.section?.post_deploy || '',
    troubleshoot: target?.section?.troubleshoot || step.section?.troubleshoot || '',
  };
}

function sectionTail(step) {
  const notes = stepNotes(step);
  return `
    ${dataChannelsBlock(step)}
    ${notesBlock('deploy-post-deploy', notes.postDeploy, step.id)}
    ${notesBlock('deploy-troubleshoot', notes.troubleshoot, step.id)}
    ${previousRunNote(step.id, page.stepStates.get(step.id))}
    ${logArea(step.id)}`;
}

/** A step section of the sequential mode. */
export function stepSection(step, number) {
  const id = attr(step.id);
  const state = page.stepStates.get(step.id);
  const expanded = state?.sectionExpanded ? ' expanded' : '';
  const subtitle = step.section?.subtitle
    ? `<p class="deploy-section-subtitle">${escapeHtml(step.section.subtitle)}</p>`
    : '';
  return `
    <section id="section-${id}" class="deploy-section" data-device-id="${id}">
      <div id="section-header-${id}" class="deploy-section-header" data-device-id="${id}" role="button" tabindex="0"
        aria-expanded="${Boolean(state?.sectionExpanded)}" aria-controls="content-${id}">
        <span id="step-${id}" class="deploy-step-number">${number}</span>
        <div class="deploy-section-titles"><h3 class="deploy-section-title">${escapeHtml(stepTitle(step))}</h3>${subtitle}</div>
        <span id="status-${id}" class="deploy-section-status pending"></span>
        <span id="chevron-${id}" class="deploy-section-chevron${expanded}">${deployIcons.chevron}</span>
      </div>
      <div id="content-${id}" class="deploy-section-content${expanded}">
        ${sectionBody(step)}
        ${sectionTail(step)}
      </div>
    </section>`;
}

/** The card of the selected step in single-choice mode. */
export function selectedCard(step) {
  const state = page.stepStates.get(step.id);
  const connection = connectionOf(step);
  return `
    <div class="deploy-selected-card card" data-device-id="${attr(step.id)}">
      ${serviceWarning(step)}
      ${wiringBlock(step.section?.wiring)}
      ${instructions(step.section?.description)}
      ${connection === 'serial' ? serialPortSelect(step) : ''}
      ${step.ui_traits?.show_model_selection ? modelSelection(step, state) : ''}
      ${connection === 'ssh' ? sshForm({ step, state }) : ''}
      ${actionArea(step, { manual: false, buttonOnly: true })}
      ${dataChannelsBlock(step)}
      ${notesBlock('deploy-troubleshoot', step.section?.troubleshoot, step.id)}
      ${previousRunNote(step.id, page.stepStates.get(step.id))}
      ${logArea(step.id)}
    </div>`;
}
