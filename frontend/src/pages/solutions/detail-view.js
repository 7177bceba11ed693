/**
 * Markup of the solution detail page's sections. Texts from solution data are escaped;
 * HTML from solution content arrives here already sanitised.
 */
import { resolveAssetUrl } from '../../core/api/assets.js';
import { escapeHtml } from '../../core/escape.js';
import { getLocalizedField, t } from '../../core/i18n.js';
import { externalLinkHtml } from '../../core/links.js';
import { PARTNER_PROGRAMME_URL } from './config.js';
import { hasContent, withoutLeadingHeading } from './description.js';
import { catalogueIcons } from './icons.js';
import { solutionType } from './list-filter.js';
import { fallbackAttribute } from './placeholders.js';

export const backButton = (hidden) =>
  `<button type="button" id="back-btn" class="btn btn-ghost solution-back-btn"${hidden ? ' hidden' : ''}>${catalogueIcons.arrowLeft}<span>${escapeHtml(t('deploy.back'))}</span></button>`;

export const detailSkeleton = (backHidden) => `
  ${backButton(backHidden)}
  <div class="solution-detail-skeleton" aria-hidden="true">
    <div class="skeleton skeleton-hero"></div>
    <div class="skeleton skeleton-title skeleton-title-wide"></div>
    <div class="skeleton skeleton-text"></div>
    <div class="skeleton skeleton-text"></div>
    <div class="skeleton skeleton-text skeleton-text-long"></div>
  </div>`;

export const detailError = (message, backHidden) => `
  ${backButton(backHidden)}
  <div class="empty-state solution-error">
    <div class="empty-state-icon text-danger">${catalogueIcons.alert}</div>
    <h3 class="empty-state-title">${escapeHtml(t('common.error'))}</h3>
    <p class="empty-state-text">${escapeHtml(message)}</p>
  </div>`;

function stats(solution) {
  const { difficulty, estimated_time: time, deployed_count: deployed } = solution.stats ?? {};
  const entries = [];
  if (difficulty) {
    entries.push(
      `<span class="solution-stat solution-difficulty difficulty-${escapeHtml(difficulty)}" data-field="difficulty" data-value="${escapeHtml(difficulty)}">${escapeHtml(t(`solutions.difficulty.${difficulty}`))}</span>`,
    );
  }
  if (time) entries.push(`<span class="solution-stat" data-field="estimated_time">${escapeHtml(time)}</span>`);
  if (deployed !== undefined && deployed !== null) {
    entries.push(
      `<span class="solution-stat solution-deployed-count">${escapeHtml(deployed)} ${escapeHtml(t('solutions.deployedCount'))}</span>`,
    );
  }
  const type = solutionType(solution);
  entries.push(
    `<span class="solution-type-badge badge-${escapeHtml(type)}">${escapeHtml(t(`solutions.type.${type}`))}</span>`,
  );
  return `<div class="solution-stats">${entries.join('')}</div>`;
}

/** The title row with "Start Deployment", the key figures and the tags; it sticks while scrolling. */
export function stickyHeader(solution) {
  const tags = (solution.tags ?? []).map((tag) => `<span class="tag-chip">${escapeHtml(tag)}</span>`).join('');
  return `
    <div id="solution-sticky-header" class="solution-sticky-header">
      <div class="solution-sticky-header-inner">
        <div class="solution-heading">
          <h2 class="solution-title">${escapeHtml(getLocalizedField(solution, 'name'))}</h2>
          <p class="solution-summary">${escapeHtml(getLocalizedField(solution, 'summary'))}</p>
        </div>
        <button type="button" id="start-deploy-btn" class="btn btn-primary btn-lg">${escapeHtml(t('solutions.startDeploy'))}</button>
      </div>
      ${stats(solution)}
      <div class="tags-container">${tags}</div>
    </div>`;
}

export const markdownBlock = (html, extraClass) =>
  hasContent(html) ? `<div class="markdown-content ${extraClass}">${html}</div>` : '';

/** Usage notes and input requirements, when either exists. */
export function usageBlock(usageHtml, requirements) {
  const list = requirements ?? [];
  if (!hasContent(usageHtml) && list.length === 0) return '';
  const notes = hasContent(usageHtml)
    ? `<div class="markdown-content markdown-content-usage">${withoutLeadingHeading(usageHtml)}</div>`
    : '';
  const rows = list
    .map(
      (requirement) => `
        <div class="input-requirement">
          <span class="tag input-requirement-type">${escapeHtml(String(requirement.type ?? '').toUpperCase())}</span>
          <span class="input-requirement-text">${escapeHtml(getLocalizedField(requirement, 'description'))}</span>
        </div>`,
    )
    .join('');
  const requirementsPart = list.length
    ? `<h4 class="solution-subsection-title">${escapeHtml(t('solutions.inputRequirements'))}</h4><div class="input-requirements">${rows}</div>`
    : '';
  return `
    <section class="solution-section solution-usage">
      <h3 class="section-title">${escapeHtml(t('solutions.usageNotes'))}</h3>
      ${notes}${requirementsPart}
    </section>`;
}

const labelled = (key, value) => `${escapeHtml(t(key))}: ${escapeHtml(value)}`;

function interfaceDetails(item) {
  const details = [];
  if (item.endpoint) details.push(`<code class="inline-code">${escapeHtml(item.endpoint)}</code>`);
  if (item.port !== undefined && item.port !== null && item.port !== '')
    details.push(labelled('solutions.interfacePort', item.port));
  if (item.topic) details.push(labelled('solutions.interfaceTopic', item.topic));
  if (item.method) details.push(labelled('solutions.interfaceMethod', item.method));
  return details.length ? `<div class="interface-details">${details.join(' ')}</div>` : '';
}

const payloadText = (payload) => (typeof payload === 'string' ? payload : JSON.stringify(payload, null, 2));

/** Integration interfaces of a technical solution. */
export function interfacesSection(solution) {
  const list = solution.output_interfaces ?? [];
  if (solutionType(solution) !== 'technical' || list.length === 0) return '';
  const cards = list
    .map(
      (item) => `
        <div class="interface-card">
          <div class="interface-type">${escapeHtml(String(item.type ?? '').toUpperCase())}</div>
          <p class="interface-description">${escapeHtml(getLocalizedField(item, 'description'))}</p>
          ${interfaceDetails(item)}
          ${item.payload_example !== undefined && item.payload_example !== null ? `<pre class="interface-payload" tabindex="0">${escapeHtml(payloadText(item.payload_example))}</pre>` : ''}
        </div>`,
    )
    .join('');
  return `
    <section class="solution-section solution-interfaces">
      <h3 class="section-title">${escapeHtml(t('solutions.integrationInterface'))}</h3>
      <div class="interface-grid">${cards}</div>
    </section>`;
}

/** Links to the demos a solution is built from. */
export function demosSection(solution) {
  const ids = solution.includes_demos ?? [];
  if (solutionType(solution) !== 'solution' || ids.length === 0) return '';
  const links = ids
    .map(
      (id) =>
        `<a href="#/solution/${encodeURIComponent(id)}" class="demo-link" data-demo-id="${escapeHtml(id)}">${escapeHtml(id)}</a>`,
    )
    .join('');
  return `
    <section class="solution-section solution-demos">
      <h3 class="section-title">${escapeHtml(t('solutions.relatedDemos'))}</h3>
      <div class="demo-links">${links}</div>
    </section>`;
}

/** A hidden container that the content editor fills with its array editor. */
export const editorContainer = (name) =>
  `<section class="${name}-section editor-array-section" hidden><div class="${name}-container"></div></section>`;

/** The Wiki and GitHub buttons of the selected preset (or the solution's own links). */
export function linksContent(preset, solution) {
  if (!preset) return '';
  const fallback = solution.intro?.links ?? {};
  const wiki = preset.links?.wiki || fallback.wiki;
  const github = preset.links?.github || fallback.github;
  return [
    externalLinkHtml(wiki, `${catalogueIcons.external}<span>Wiki</span>`, 'btn btn-secondary solution-link-wiki'),
    externalLinkHtml(github, `${catalogueIcons.external}<span>GitHub</span>`, 'btn btn-secondary solution-link-github'),
  ].join('');
}

function partnerCard(partner, solutionId) {
  const logo = partner.logo
    ? `<img class="partner-logo" src="${escapeHtml(resolveAssetUrl(solutionId, partner.logo))}" alt="" ${fallbackAttribute('hide')}>`
    : `<span class="partner-logo-icon">${catalogueIcons.house}</span>`;
  const regions = Array.isArray(partner.regions) ? partner.regions.join(', ') : (partner.regions ?? '');
  const contact = partner.contact
    ? `<a class="partner-contact" href="mailto:${escapeHtml(partner.contact)}" title="${escapeHtml(t('solutions.contactPartner'))}">${catalogueIcons.mail}<span>${escapeHtml(partner.contact)}</span></a>`
    : '';
  const website = externalLinkHtml(partner.website, escapeHtml(t('solutions.visitWebsite')), 'partner-website');
  return `
    <div class="partner-card">
      <div class="partner-logo-wrapper">${logo}</div>
      <div class="partner-info">
        <div class="partner-name">${escapeHtml(getLocalizedField(partner, 'name'))}</div>
        ${regions ? `<div class="partner-regions">${escapeHtml(regions)}</div>` : ''}
        <div class="partner-links">${contact}${website}</div>
      </div>
    </div>`;
}

/** Deployment partners, the partner editor's container and the partner-programme box. */
export function partnersSection(solution) {
  const partners = solution.partners ?? [];
  const grid = partners.length
    ? `<div class="partners-grid">${partners.map((partner) => partnerCard(partner, solution.id)).join('')}</div>`
    : '';
  return `
    <section class="solution-section solution-partners">
      <h3 class="section-title">${escapeHtml(t('solutions.deploymentPartners'))}</h3>
      <p class="text-sm text-text-secondary mb-3">${escapeHtml(t('solutions.partnersDescription'))}</p>
      ${grid}
      ${editorContainer('partners')}
      <div class="partner-register">
        <p class="text-sm text-text-secondary">${escapeHtml(t('solutions.partnerRegisterHint'))}</p>
        ${externalLinkHtml(PARTNER_PROGRAMME_URL, escapeHtml(t('solutions.becomePartner')), 'btn btn-primary btn-sm partner-register-btn')}
      </div>
    </section>`;
}
