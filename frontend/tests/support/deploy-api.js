/**
 * A `fetch` stand-in for deploy-page tests: the demo solution with the given deployment
 * definition, empty device answers, and `answers` by API path for the rest. Every request
 * is recorded as [method, path, parsed body].
 */
export function deployApiFetch(definition, answers = new Map(), requests = []) {
  return async (url, options = {}) => {
    const path = String(url).replace(/^.*\/api/, '');
    requests.push([options.method ?? 'GET', path, options.body ? JSON.parse(options.body) : undefined]);
    let body = answers.get(path) ?? {};
    if (path.startsWith('/solutions/demo/deployment')) body = definition;
    else if (path.startsWith('/solutions/demo')) body = { id: 'demo', name: 'Demo' };
    else if (path.startsWith('/devices')) body = [];
    return new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
  };
}
