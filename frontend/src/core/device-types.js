/**
 * Which icon stands for a device type key (as mDNS discovery and the device catalogue
 * name them): single-board computers, compute modules, panel and camera computers, and
 * any other machine.
 * @returns {'board'|'module'|'monitor'|'server'}
 */
export function deviceTypeIconName(typeKey) {
  const type = String(typeKey ?? '').toLowerCase();
  if (type === 'raspberry' || type.startsWith('raspberry_')) return 'board';
  if (type === 'jetson' || type.startsWith('talvix_j')) return 'module';
  if (['talvix', 'oculet'].includes(type) || ['talvix_', 'panelor', 'oculet'].some((p) => type.startsWith(p))) {
    return 'monitor';
  }
  return 'server';
}
