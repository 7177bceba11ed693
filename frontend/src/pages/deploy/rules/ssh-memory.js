/** Remembered SSH hosts and user names (never passwords), in local storage. */

export const SSH_MEMORY_KEY = 'deploy.ssh_memory.v1';

const empty = () => ({ by_device: {}, last_host: '', last_username: '' });

export class SshMemory {
  /** @param {Storage|null} storage */
  constructor(storage = globalThis.localStorage ?? null) {
    this.storage = storage;
  }

  read() {
    try {
      const parsed = JSON.parse(this.storage?.getItem(SSH_MEMORY_KEY) ?? 'null');
      if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return empty();
      const byDevice = parsed.by_device && typeof parsed.by_device === 'object' ? parsed.by_device : {};
      return { ...empty(), ...parsed, by_device: byDevice };
    } catch {
      return empty();
    }
  }

  /** @param {'host'|'username'} field */
  remember(stepId, field, value) {
    const text = String(value ?? '').trim();
    if (!text || (field !== 'host' && field !== 'username')) return;
    const memory = this.read();
    memory.by_device[stepId] = { ...(memory.by_device[stepId] ?? {}), [field]: text };
    memory[field === 'host' ? 'last_host' : 'last_username'] = text;
    try {
      this.storage?.setItem(SSH_MEMORY_KEY, JSON.stringify(memory));
    } catch {
      // A full or blocked storage only costs the convenience.
    }
  }

  /** @returns {{host: string, username: string}} */
  forStep(stepId) {
    const memory = this.read();
    const own = memory.by_device[stepId] ?? {};
    return { host: own.host || memory.last_host || '', username: own.username || memory.last_username || '' };
  }
}

/**
 * The values the SSH form opens with.
 * @returns {{host: string, port: string|number, username: string, password: string}}
 */
export function sshFormValues(step, target, state, remembered) {
  const connection = state?.connection ?? {};
  return {
    host: connection.host || remembered.host || target?.ssh?.default_host || step?.ssh?.default_host || '',
    // No built-in user: guides ask for the user's own account, never for root by default.
    username: connection.username || remembered.username || target?.ssh?.default_user || step?.ssh?.default_user || '',
    port: connection.port || 22,
    password: connection.password || '',
  };
}
