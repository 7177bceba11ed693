import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import zh from '../../src/core/i18n/locales/zh.js';
import { eventually, launchBrowser, openApp, startBackend, waitForShell } from './harness.js';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'solutions');

let browser;
let fixtureBackend;
before(async () => {
  browser = await launchBrowser();
  fixtureBackend = await startBackend({ solutionsDir: FIXTURES });
});
after(async () => {
  await browser?.close();
  await fixtureBackend?.stop();
});

let app;
afterEach(() => app?.context.close());

/** Opens the app on a hash and waits for the shell; `fixtures` uses the fixture catalogue. */
async function open(hash, { fixtures = false, ...options } = {}) {
  app = await openApp(browser, { hash, ...options, ...(fixtures ? { base: fixtureBackend.baseUrl } : {}) });
  await waitForShell(app.page);
  return app.page;
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const cardIds = (page) =>
  page.locator('.solution-card[data-solution-id]').evaluateAll((cards) => cards.map((c) => c.dataset.solutionId));
const classOf = (page, selector) => page.locator(selector).getAttribute('class');
const hasClass = async (page, selector, name) => (await classOf(page, selector)).split(/\s+/).includes(name);
const routeState = (page) => page.evaluate(() => ({ hash: location.hash, params: history.state?.params }));

describe('solutions list', () => {
  test('shows every sample as a card in the backend order and opens its detail page', async () => {
    const page = await open('#/solutions');
    const expected = await page.evaluate(async () =>
      (await (await fetch('/api/solutions?lang=en')).json()).map((s) => s.id),
    );
    await eventually(() => cardIds(page), expected, { message: 'cards' });
    assert.ok(expected.length >= 4);
    assert.equal(await page.locator('.page-title').textContent(), 'Available Solutions');
    assert.deepEqual(await texts(page, '.filter-tab'), ['All', 'Solutions', 'Technical']);
    assert.equal(await page.locator('.filter-type-desc').count(), 0);

    const technical = page.locator('.solution-card[data-solution-id="sensor_data_api"]');
    assert.match(await technical.getAttribute('class'), /card-type-technical/);
    assert.deepEqual(await technical.locator('.solution-card-tag').allTextContents(), ['Technical', 'Sensing']);

    await page.locator('.filter-tab[data-type="technical"]').click();
    await eventually(() => cardIds(page), ['sensor_data_api'], { message: 'technical cards' });
    assert.equal(
      await page.locator('.filter-type-desc').textContent(),
      'Single AI capabilities and data pipelines for integration',
    );

    await technical.locator('.solution-card-title').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solution/sensor_data_api', { message: 'address' });
    await page.locator('.solution-title').waitFor();
    assert.deepEqual(app.pageErrors, []);
  });

  test('device groups: select all, close, deselect, single tags, clear and outside clicks', async () => {
    const page = await open('#/solutions');
    const groups = await page.evaluate(
      async () => (await (await fetch('/api/solutions/device-groups?lang=en')).json()).groups,
    );
    const group = groups.find((g) => g.devices.length >= 2);
    assert.ok(group, 'the samples offer a device group with two or more devices');
    const button = `.device-group-btn[data-group-id="${group.id}"]`;
    const state = async () => ((await classOf(page, button)).match(/\b(active|partial|expanded)\b/g) ?? []).sort();

    await page.locator(button).click();
    await eventually(state, ['active', 'expanded'], { message: 'after opening' });
    assert.equal(await page.locator('.device-group-panel .device-tag.active').count(), group.devices.length);
    assert.equal(await page.locator('.device-filter-clear').count(), 1);
    const matching = await cardIds(page);

    // With the panel open, the button only closes it.
    await page.locator(button).click();
    await eventually(state, ['active'], { message: 'after closing' });
    assert.deepEqual(await cardIds(page), matching);

    // Closed and fully selected: the button deselects all.
    await page.locator(button).click();
    await eventually(state, [], { message: 'after deselecting' });
    assert.equal(await page.locator('.device-filter-clear').count(), 0);

    // Selecting every device by its tag makes the group active; the panel stays open.
    await page.locator(button).click();
    for (const device of group.devices) await page.locator(`.device-tag[data-ref="${device.ref}"]`).click();
    await eventually(state, ['expanded'], { message: 'all tags off' });
    for (const device of group.devices) await page.locator(`.device-tag[data-ref="${device.ref}"]`).click();
    await eventually(state, ['active', 'expanded'], { message: 'all tags on' });
    const count = group.devices.find((d) => d.solution_count !== undefined).solution_count;
    assert.equal(
      await page.locator('.device-tag-count').first().textContent(),
      String(group.devices[0].solution_count),
    );
    assert.equal(typeof count, 'number');

    // A click elsewhere in the content area closes the panel and keeps the selection.
    await page.locator('.page-title').click();
    await eventually(state, ['active'], { message: 'after an outside click' });

    await page.locator('.device-filter-clear').click();
    await eventually(state, [], { message: 'after clearing' });
    assert.equal(
      (await cardIds(page)).length,
      await page.evaluate(async () => (await (await fetch('/api/solutions')).json()).length),
    );
  });

  test('filters and the open group survive navigation; clicks on other pages change nothing', async () => {
    const page = await open('#/solutions');
    await page.locator('.filter-tab[data-type="solution"]').click();
    const groupButton = page.locator('.device-group-btn').first();
    const groupId = await groupButton.getAttribute('data-group-id');
    await groupButton.click();
    await page.locator('.device-group-panel').waitFor();

    await page.locator('.nav-item[data-page="devices"]').click();
    await eventually(() => page.evaluate(() => location.hash), '#/devices', { message: 'address' });
    await page.locator('#content-area').click({ position: { x: 5, y: 5 } });
    await page.locator('.nav-item[data-page="solutions"]').click();

    await page.locator('.device-group-panel').waitFor();
    assert.ok(await hasClass(page, `.device-group-btn[data-group-id="${groupId}"]`, 'expanded'));
    assert.ok(await hasClass(page, '.filter-tab[data-type="solution"]', 'active'));
  });

  test('the language switch redraws the list in Chinese', async () => {
    const page = await open('#/solutions');
    await page.locator('.solution-card').first().waitFor();
    await page.locator('#lang-toggle').click();
    await eventually(() => page.locator('.page-title').textContent(), zh.solutions.title, { message: 'title' });
    // The title is already in the loading skeleton; the tabs come with the loaded list.
    await eventually(
      () => texts(page, '.filter-tab'),
      [zh.solutions.type.all, zh.solutions.type.solution, zh.solutions.type.technical],
      { message: 'filter tabs' },
    );
    const titles = await texts(page, '.solution-card-title');
    assert.ok(titles.includes('本机系统仪表盘'), `Chinese card titles: ${titles}`);
  });

  test('with focus mode on, #/solutions lands on the focus solution without a back button', async () => {
    const page = await open('#/solutions', {
      storage: { focusModeEnabled: 'true', focusSolutionId: 'local_web_dashboard' },
    });
    await eventually(() => page.evaluate(() => location.hash), '#/solution/local_web_dashboard', {
      message: 'address',
    });
    await page.locator('.solution-title').waitFor();
    assert.equal(await page.locator('#back-btn').isHidden(), true);
  });
});

describe('solutions list edge cases (fixture catalogue)', () => {
  test('type and device filters that leave nothing show the muted line inside the grid', async () => {
    const page = await open('#/solutions', { fixtures: true });
    await eventually(() => cardIds(page), ['fx_gallery_technical', 'fx_no_images', 'fx_device_limits'], {
      message: 'cards',
    });

    // A missing type counts as "solution": class, indicator and filter.
    const untyped = page.locator('.solution-card[data-solution-id="fx_no_images"]');
    assert.match(await untyped.getAttribute('class'), /card-type-solution/);
    assert.equal(await untyped.locator('.solution-card-type-indicator').textContent(), 'Solutions');
    // An unknown category shows its key; a deployed count of 0 is shown.
    assert.deepEqual(await untyped.locator('.solution-card-tag').allTextContents(), [
      'management.categories.unknown_category',
    ]);
    assert.equal(await untyped.locator('.solution-card-deployed').textContent(), 'Deployed: 0');
    // No cover: the placeholder image.
    assert.match(await untyped.locator('img').getAttribute('src'), /^data:image\/svg\+xml/);

    const cameraGroup = await page.evaluate(async () => {
      const { groups } = await (await fetch('/api/solutions/device-groups')).json();
      return groups.find((g) => g.devices.some((d) => d.ref === 'camera'))?.id;
    });
    await page.locator(`.device-group-btn[data-group-id="${cameraGroup}"]`).click();
    await page.locator('.device-tag').first().waitFor();
    const refs = await page
      .locator('.device-tag.active')
      .evaluateAll((tags) => tags.map((tag) => tag.dataset.ref).filter((ref) => ref !== 'camera'));
    for (const ref of refs) await page.locator(`.device-tag[data-ref="${ref}"]`).click();
    await eventually(() => cardIds(page), ['fx_gallery_technical'], { message: 'camera filter' });
    await page.locator('.filter-tab[data-type="solution"]').click();
    await eventually(() => cardIds(page), [], { message: 'nothing left' });
    assert.equal(await page.locator('.solutions-grid .solutions-grid-empty').textContent(), 'No solutions available');
    assert.equal(await page.locator('.solutions-empty').count(), 0);
  });
});

describe('solution detail', () => {
  test('a sample solution shows every section', async () => {
    const page = await open('#/solution/local_web_dashboard');
    await page.locator('.solution-title').waitFor();
    assert.equal(await page.locator('.solution-title').textContent(), 'Local System Dashboard');
    assert.equal(await page.locator('#back-btn').isVisible(), true);
    assert.equal(await page.locator('.hero-carousel').getAttribute('data-slide-count'), '3');
    assert.equal(await page.locator('.hero-carousel-dot').count(), 3);
    assert.equal(await page.locator('[data-field="difficulty"]').getAttribute('data-value'), 'beginner');
    assert.equal(await page.locator('[data-field="estimated_time"]').textContent(), '2 min');
    assert.equal(await page.locator('.solution-type-badge.badge-solution').textContent(), 'Solutions');
    assert.ok((await page.locator('.tag-chip').count()) >= 1);

    const intro = await page.locator('.markdown-content-intro').innerHTML();
    assert.doesNotMatch(intro, /Usage Notes|Deployment Comparison/);
    assert.equal(await page.locator('.solution-usage .section-title').textContent(), 'Usage Notes');
    assert.equal(await page.locator('.solution-usage h2').count(), 0);
    assert.deepEqual(await texts(page, '.input-requirement-type'), ['SYSTEM', 'NETWORK']);
    assert.match(await page.locator('.markdown-content-comparison').innerHTML(), /Deployment Comparison/);
    assert.deepEqual(await texts(page, '.demo-link'), ['sensor_data_api']);

    // The badge preset is chosen first; its links fall back to the solution's own.
    assert.equal(await page.locator('.preset-card.selected').getAttribute('data-preset-id'), 'desktop');
    assert.deepEqual(await texts(page, '#solution-links-section a'), ['Wiki', 'GitHub']);
    assert.equal(await page.locator('.device-chip-dropdown').count(), 1);
    await page.locator('.preset-card[data-preset-id="wall_display"]').click();
    assert.equal(await page.locator('.device-chip-dropdown').count(), 2);
    assert.equal(
      await page.locator('.solution-link-wiki').getAttribute('href'),
      'https://wiki.orvanta.example/solutions/local-web-dashboard/wall-display',
    );
    assert.equal(await page.locator('.partner-card').count(), 2);
    assert.equal(
      await page.locator('.partner-contact').first().getAttribute('href'),
      'mailto:partners@greenfield.example',
    );
    for (const name of ['gallery', 'presets', 'partners']) {
      assert.equal(await page.locator(`.${name}-section .${name}-container`).count(), 1);
      assert.equal(await page.locator(`.${name}-section`).isHidden(), true);
    }

    await page.locator('#start-deploy-btn').click();
    await eventually(
      () => routeState(page),
      { hash: '#/deploy/local_web_dashboard', params: { id: 'local_web_dashboard', preset: 'wall_display' } },
      { message: 'deploy route' },
    );
    assert.deepEqual(app.pageErrors, []);
  });

  test('the related demo link and the back button navigate', async () => {
    const page = await open('#/solution/local_web_dashboard');
    await page.locator('.demo-link[data-demo-id="sensor_data_api"]').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solution/sensor_data_api', { message: 'demo' });
    await page.locator('.interface-card').first().waitFor();
    await page.locator('#back-btn').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solutions', { message: 'back' });
  });

  test('the carousel advances every 5 s, dots jump, and the viewer steps with the keys', async () => {
    app = await openApp(browser, { hash: '#/solution/local_web_dashboard' });
    const { page } = app;
    await page.clock.install();
    await page.reload();
    await waitForShell(page);
    await page.locator('.hero-carousel-dot').first().waitFor();
    const activeSlide = () => page.locator('.hero-carousel-slide.active').getAttribute('data-index');
    await page.clock.runFor(5000);
    await eventually(activeSlide, '1', { message: 'after 5 s' });
    await page.locator('.hero-carousel-dot[data-index="0"]').click();
    await eventually(activeSlide, '0', { message: 'after the dot' });
    // The carousel holds still while the pointer or the focus is on it; it goes on once both leave.
    await page.clock.runFor(10000);
    assert.equal(await activeSlide(), '0', 'held while pointed at and focused');
    await page.mouse.move(0, 0);
    await page.evaluate(() => document.activeElement.blur());
    await page.clock.runFor(4000);
    assert.equal(await activeSlide(), '0', 'a dot click restarts the interval');
    await page.clock.runFor(1000);
    await eventually(activeSlide, '1', { message: 'one step later' });
    await page.clock.runFor(5000);
    await eventually(activeSlide, '2', { message: 'two steps later' });
    await page.clock.runFor(5000);
    await eventually(activeSlide, '0', { message: 'wrapped' });

    await page.locator('.hero-carousel-slide.active').click();
    const counter = () => page.locator('.media-viewer-counter').textContent();
    await eventually(counter, '1 / 3', { message: 'viewer opened' });
    await page.keyboard.press('ArrowLeft');
    await eventually(counter, '3 / 3', { message: 'wrapped back' });
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await eventually(counter, '2 / 3', { message: 'stepped on' });
    await page.locator('.media-viewer-next').click();
    await eventually(counter, '3 / 3', { message: 'next button' });
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.media-viewer').count(), 0);

    await page.locator('.hero-carousel-slide.active').click();
    await page.locator('.media-viewer').click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator('.media-viewer').count(), 0);
    // Leaving for the list with the viewer open (as Back would): it does not stay over the list.
    await page.locator('.hero-carousel-slide.active').click();
    await page.locator('.media-viewer').waitFor();
    await page.evaluate(() => (location.hash = '#/solutions'));
    await page.locator('.solution-card').first().waitFor();
    assert.equal(await page.locator('.media-viewer').count(), 0);
  });

  test('the sticky header is marked while it sits at the top', async () => {
    const page = await open('#/solution/local_web_dashboard');
    await page.locator('#solution-sticky-header').waitFor();
    assert.equal(await hasClass(page, '#solution-sticky-header', 'is-stuck'), false);
    await page.locator('#content-area').evaluate((area) => area.scrollTo(0, area.scrollHeight));
    await eventually(() => hasClass(page, '#solution-sticky-header', 'is-stuck'), true, { message: 'stuck' });
    await page.locator('#content-area').evaluate((area) => area.scrollTo(0, 0));
    await eventually(() => hasClass(page, '#solution-sticky-header', 'is-stuck'), false, { message: 'released' });
  });

  test('the language switch reloads the page in Chinese', async () => {
    const page = await open('#/solution/local_web_dashboard');
    await page.locator('.solution-title').waitFor();
    await page.locator('#lang-toggle').click();
    await eventually(() => page.locator('.solution-title').textContent(), '本机系统仪表盘', { message: 'title' });
    assert.equal(await page.locator('#start-deploy-btn').textContent(), zh.solutions.startDeploy);
    assert.equal(await page.locator('.solution-usage .section-title').textContent(), zh.solutions.usageNotes);
    assert.doesNotMatch(await page.locator('.markdown-content-intro').innerHTML(), /使用须知|方案对比/);
    assert.match(await page.locator('.markdown-content-comparison').innerHTML(), /方案对比/);
  });

  test('an unknown solution shows the error state and a toast', async () => {
    const page = await open('#/solution/no_such_solution');
    await page.locator('.solution-error').waitFor();
    assert.equal(await page.locator('.solution-error .empty-state-title').textContent(), 'Error');
    assert.match(await page.locator('.toast.error .toast-message').textContent(), /^Error: /);
    await page.locator('#back-btn').click();
    await eventually(() => page.evaluate(() => location.hash), '#/solutions', { message: 'back' });
  });
});

describe('solution detail edge cases (fixture catalogue)', () => {
  test('gallery only: the first gallery image leads, repeats are dropped; technical sections', async () => {
    const page = await open('#/solution/fx_gallery_technical', { fixtures: true });
    await page.locator('.hero-carousel').waitFor();
    assert.equal(await page.locator('.hero-carousel').getAttribute('data-slide-count'), '2');
    assert.match(
      await page.locator('.hero-carousel-slide[data-index="0"] img').getAttribute('src'),
      /intro\/gallery\/first\.png$/,
    );
    assert.equal(await page.locator('.hero-carousel-caption').first().textContent(), 'First picture');

    const intro = page.locator('.markdown-content-intro');
    assert.deepEqual(await intro.locator('h2').allTextContents(), ['Overview', 'Details']);
    assert.match(
      await intro.locator('img').getAttribute('src'),
      /^\/api\/solutions\/fx_gallery_technical\/assets\/intro\/gallery\/second\.png$/,
    );
    assert.match(await page.locator('.markdown-content-usage').textContent(), /Keep the camera powered/);
    assert.deepEqual(await texts(page, '.input-requirement-type'), ['VIDEO']);

    assert.deepEqual(await texts(page, '.interface-type'), ['HTTP', 'MQTT']);
    const details = await texts(page, '.interface-details');
    assert.equal(details[0].replace(/\s+/g, ' ').trim(), '/v1/detections Port: 8080 Method: GET');
    assert.equal(details[1].trim(), 'Topic: vision/events');
    assert.deepEqual(JSON.parse(await page.locator('.interface-payload').textContent()), {
      objects: [{ label: 'person' }],
    });
    assert.equal(await page.locator('.solution-demos').count(), 0, 'technical solutions list no demos');

    await page.evaluate(() => {
      window.__downloads = [];
      window.__downloadAsset = (url) => window.__downloads.push(url);
    });
    const hashBefore = await page.evaluate(() => location.href);
    await intro.locator('a', { hasText: 'data sheet' }).click();
    assert.deepEqual(await page.evaluate(() => window.__downloads), [
      '/api/solutions/fx_gallery_technical/assets/files/data.csv',
    ]);
    assert.equal(await page.evaluate(() => location.href), hashBefore);
  });

  test('no images and presets without device groups: placeholder, no configurator, only the id is passed', async () => {
    const page = await open('#/solution/fx_no_images', { fixtures: true });
    await page.locator('.hero-carousel').waitFor();
    assert.equal(await page.locator('.hero-carousel').getAttribute('data-slide-count'), null);
    assert.equal(await page.locator('.hero-carousel-dot').count(), 0);
    assert.match(await page.locator('.hero-carousel img').getAttribute('src'), /^data:image\/svg\+xml/);
    assert.equal(await page.locator('.device-configurator, .preset-card').count(), 0);
    assert.equal(await page.locator('#solution-links-section a').count(), 0);
    assert.equal(await page.locator('[data-field="estimated_time"]').textContent(), '1 min');
    assert.equal(await page.locator('.solution-deployed-count').textContent(), '0 Deployed');
    assert.equal(await page.locator('.partner-logo-icon').count(), 1);
    assert.equal(await page.locator('.partner-regions').textContent(), 'Mars, Moon');

    await page.locator('#start-deploy-btn').click();
    await eventually(
      () => routeState(page),
      { hash: '#/deploy/fx_no_images', params: { id: 'fx_no_images' } },
      { message: 'deploy route' },
    );
  });

  test('device groups: limits of multiple and quantity groups, preset marks and links', async () => {
    const page = await open('#/solution/fx_device_limits', { fixtures: true });
    await page.locator('.device-configurator').waitFor();
    // The cover repeated in the gallery appears once.
    assert.equal(await page.locator('.hero-carousel').getAttribute('data-slide-count'), '2');
    // The preset with a badge comes first; its own wiki link, the solution's GitHub link.
    assert.equal(await page.locator('.preset-card.selected').getAttribute('data-preset-id'), 'large');
    assert.equal(await page.locator('.solution-link-wiki').getAttribute('href'), 'https://wiki.example/limits/large');
    assert.equal(await page.locator('.solution-link-github').getAttribute('href'), 'https://github.example/limits');
    assert.equal(await page.locator('.device-chip-count').textContent(), '×5');
    assert.match(await page.locator('.markdown-content-comparison table').innerHTML(), /Large/);

    await page.locator('.preset-card[data-preset-id="small"]').click();
    const sensors = '.device-chip-dropdown[data-group-id="sensors"]';
    assert.equal(await page.locator(`${sensors} .device-chip-count`).textContent(), '+1');
    assert.equal(await page.locator(`${sensors} .device-chip-requirement`).textContent(), 'Optional');
    await page.locator(`${sensors} .device-chip-trigger`).click();
    const chosen = () =>
      page.locator(`${sensors} .dropdown-option.selected`).evaluateAll((els) => els.map((e) => e.dataset.deviceRef));
    await page.locator(`${sensors} .dropdown-option[data-device-ref="door"]`).click();
    assert.deepEqual(await chosen(), ['temp', 'humid'], 'no addition beyond max_count');
    assert.equal(await page.locator('.preset-card.selected').count(), 0, 'a device choice unmarks the presets');
    await page.locator(`${sensors} .dropdown-option[data-device-ref="temp"]`).click();
    assert.deepEqual(await chosen(), ['humid']);
    await page.locator(`${sensors} .dropdown-option[data-device-ref="door"]`).click();
    assert.deepEqual(await chosen(), ['humid', 'door']);

    // The single-option group shows its one device with the purchase link.
    const hub = '.device-chip-dropdown[data-group-id="hub"]';
    await page.locator(`${hub} .device-chip-trigger`).click();
    assert.equal(await hasClass(page, sensors, 'open'), false, 'opening a chip closes the others');
    assert.equal(
      await page.locator(`${hub} .dropdown-single .device-product-link`).getAttribute('href'),
      'https://shop.example/hub',
    );

    const nodes = '.device-chip-dropdown[data-group-id="nodes"]';
    await page.locator(`${nodes} .device-chip-trigger`).click();
    assert.equal(await page.locator(`${nodes} .qty-minus`).isDisabled(), true);
    const typeQuantity = async (value) => {
      await page.locator(`${nodes} .qty-input`).fill(value);
      await page.locator(`${nodes} .qty-input`).press('Enter');
      await page.locator(`${nodes} .qty-input`).dispatchEvent('change');
      return page.locator(`${nodes} .device-chip-count`).textContent();
    };
    assert.equal(await typeQuantity('0'), '×2', 'below min_count');
    assert.equal(await typeQuantity('500'), '×100', 'no max_count means 100');
    assert.equal(await page.locator(`${nodes} .qty-plus`).isDisabled(), true);
    await page.locator(`${nodes} .qty-minus`).click();
    assert.equal(await page.locator(`${nodes} .device-chip-count`).textContent(), '×99');

    await page.locator('.solution-title').click();
    assert.equal(await page.locator('.device-chip-dropdown.open').count(), 0, 'an outside click closes the panel');

    // The selected preset stays "small" even though no card is marked.
    await page.locator('#start-deploy-btn').click();
    await eventually(
      () => routeState(page),
      { hash: '#/deploy/fx_device_limits', params: { id: 'fx_device_limits', preset: 'small' } },
      { message: 'deploy route' },
    );
  });
});
