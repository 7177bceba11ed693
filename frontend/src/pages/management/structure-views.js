/** Markup of the guide validation box and of the structure preview (pure functions of data). */
import { escapeHtml } from '../../core/escape.js';
import { t, textOr } from '../../core/i18n.js';

const box = (kind, body) => `<div class="mgmt-validation mgmt-validation-${kind}">${body}</div>`;

/** One "{id} ({n} steps)" entry per English preset, or the no-presets text. */
export function presetSummary(report, locale) {
  const presets = report.en_presets ?? [];
  const zh = locale === 'zh';
  if (presets.length === 0) return zh ? '无组合' : 'No presets';
  return presets
    .map((id) => {
      const n = (report.en_steps_by_preset?.[id] ?? []).length;
      return zh ? `${id} (${n}步)` : `${id} (${n} steps)`;
    })
    .join(', ');
}

/** The validation box for a validate-guides answer. */
export function validationBox(report, locale) {
  const warning = report.warnings?.[0]?.message ?? '';
  if (warning.includes('No guide files found'))
    return box('warning', `<strong>${escapeHtml(t('management.contentFiles.noGuides'))}</strong>`);
  if (warning.includes('Chinese guide not found'))
    return box('warning', `<strong>${escapeHtml(t('management.contentFiles.enOnly'))}</strong>`);
  if (report.valid)
    return box(
      'success',
      `<strong>${escapeHtml(t('management.contentFiles.validated'))}</strong>` +
        `<div class="mgmt-validation-detail">${escapeHtml(presetSummary(report, locale))}</div>`,
    );
  const errors = report.errors ?? [];
  const lines = errors
    .map((error) => `<li><strong>${escapeHtml(error.type)}</strong>: ${escapeHtml(error.message)}</li>`)
    .join('');
  return box(
    'error',
    `<strong>${escapeHtml(t('management.contentFiles.errorCount', { count: errors.length }))}</strong><ul>${lines}</ul>`,
  );
}

export const validationLoadError = () => box('error', escapeHtml(t('management.validation.loadError')));

function targetBadges(targets) {
  return (targets ?? [])
    .map((target) => {
      const text = `${target.name} (#${target.id})`;
      return target.is_default
        ? `<span class="badge mgmt-target target-default" title="${escapeHtml(t('management.preview.defaultTarget'))}">${escapeHtml(text)}</span>`
        : `<span class="badge mgmt-target">${escapeHtml(text)}</span>`;
    })
    .join('');
}

function stepItem(step, index) {
  const name = step.name || step.id || t('management.preview.untitled');
  const required = step.required
    ? `<span class="badge badge-warning">${escapeHtml(t('management.preview.required'))}</span>`
    : '';
  return `<li class="mgmt-preview-step">
    <span class="mgmt-step-number">${index + 1}</span>
    <span class="mgmt-step-name">${escapeHtml(name)}</span>
    <span class="badge">${escapeHtml(textOr(`management.stepTypes.${step.type}`, step.type ?? ''))}</span>${required}
    <div class="mgmt-step-targets">${targetBadges(step.targets)}</div>
  </li>`;
}

function presetBlock(preset) {
  const badge = preset.is_default
    ? `<span class="badge badge-primary">${escapeHtml(t('management.preview.default'))}</span>`
    : '';
  const description = preset.description
    ? `<p class="text-sm text-text-secondary">${escapeHtml(preset.description)}</p>`
    : '';
  return `<div class="mgmt-preview-preset card">
    <div class="flex items-center gap-2"><strong>${escapeHtml(preset.name ?? '')}</strong>
      <span class="text-text-muted text-sm">#${escapeHtml(preset.id)}</span>${badge}</div>
    ${description}
    <ol class="mgmt-preview-steps">${(preset.steps ?? []).map(stepItem).join('')}</ol>
  </div>`;
}

function postDeployment(post) {
  const steps = (post.next_steps ?? []).map((step) => `<li>${escapeHtml(step.label || step.text || '')}</li>`).join('');
  return `<div class="mgmt-preview-post">
    <h4>${escapeHtml(t('management.preview.postDeployment'))}</h4>
    <p><strong>${escapeHtml(t('management.preview.successMessage'))}</strong> ${escapeHtml(post.success_message ?? '')}</p>
    <p><strong>${escapeHtml(t('management.preview.nextSteps'))}</strong></p><ul>${steps}</ul>
  </div>`;
}

/** The rendering of a preview structure (preview-structure answer or a package's guide_structure). */
export function structurePreview(structure) {
  const presets = structure?.presets ?? [];
  if (presets.length === 0)
    return `<div class="empty-state"><p class="empty-state-title">${escapeHtml(t('management.preview.noPresets'))}</p>
      <p class="empty-state-text">${escapeHtml(t('management.preview.addGuide'))}</p></div>`;
  let html = presets.map(presetBlock).join('');
  if (structure.post_deployment) html += postDeployment(structure.post_deployment);
  if (structure.validation)
    html += structure.validation.valid
      ? box('success', escapeHtml(t('management.preview.validationPassed')))
      : box('error', escapeHtml(t('management.preview.validationFailed')));
  return html;
}
