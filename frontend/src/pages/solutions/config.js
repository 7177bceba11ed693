/** Settings of the catalogue pages that are not part of any solution. */

/** The maker's partner-programme page, opened by "Become a Partner". */
export const PARTNER_PROGRAMME_URL = 'https://www.tembrix.example/partner-programme';
