/** Texts shared by the settings page's cards. */
import { t } from '../../core/i18n.js';

/** "Error: {message}" with the translated prefix. */
export function errorText(err) {
  return `${t('common.error')}: ${err?.message ?? err}`;
}
