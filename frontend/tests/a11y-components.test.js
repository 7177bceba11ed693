// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { redrawKeepingFocus } from '../src/components/focus-keeper.js';
import { onActivationKeydown } from '../src/components/keyboard-activation.js';
import { announce } from '../src/components/live-announcer.js';
import { switchMarkup } from '../src/components/switch.js';
import { markSelectedTab, onTabKeydown, tabListMarkup } from '../src/components/tabs.js';
import { ToastManager } from '../src/core/toast.js';
import { heroCarousel, SLIDE_INTERVAL_MS, startCarousel } from '../src/pages/solutions/hero-carousel.js';

const key = (target, name, init = {}) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init }));

beforeEach(() => {
  document.body.innerHTML = '';
});

describe('tabs', () => {
  let clicked;
  let host;
  beforeEach(() => {
    clicked = [];
    host = document.createElement('div');
    document.body.appendChild(host);
    host.innerHTML = tabListMarkup({
      label: 'Kinds',
      tabs: ['a', 'b', 'c'].map((name) => ({
        id: `tab-${name}`,
        label: name,
        selected: name === 'a',
        data: { kind: name },
      })),
    });
    document.addEventListener('keydown', onTabKeydown);
    host.addEventListener('click', (event) => clicked.push(event.target.dataset.kind));
  });
  afterEach(() => document.removeEventListener('keydown', onTabKeydown));

  test('only the selected tab is in the Tab order and carries the selected state', () => {
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    expect(document.querySelector('[role="tablist"]').getAttribute('aria-label')).toBe('Kinds');
    expect(tabs.map((tab) => [tab.tabIndex, tab.getAttribute('aria-selected')])).toEqual([
      [0, 'true'],
      [-1, 'false'],
      [-1, 'false'],
    ]);
    markSelectedTab(document.querySelector('[role="tablist"]'), (tab) => tab.dataset.kind === 'c');
    expect(tabs.map((tab) => tab.classList.contains('active'))).toEqual([false, false, true]);
    expect(tabs[2].tabIndex).toBe(0);
  });

  test.each([
    ['ArrowRight', 'tab-a', 'b'],
    ['ArrowLeft', 'tab-a', 'c'],
    ['ArrowRight', 'tab-c', 'a'],
    ['End', 'tab-a', 'c'],
    ['Home', 'tab-c', 'a'],
  ])('%s from %s selects %s and moves the focus there', (name, from, expected) => {
    document.getElementById(from).focus();
    key(document.activeElement, name);
    expect(clicked).toEqual([expected]);
    expect(document.activeElement.dataset.kind).toBe(expected);
  });

  test('the focus follows a tab list redrawn by the selection', () => {
    host.addEventListener('click', () => {
      host.innerHTML = tabListMarkup({
        label: 'Kinds',
        tabs: ['a', 'b'].map((name) => ({ id: `tab-${name}`, label: name, selected: name === 'b' })),
      });
    });
    document.getElementById('tab-a').focus();
    key(document.activeElement, 'ArrowRight');
    expect(document.activeElement.id).toBe('tab-b');
  });
});

describe('elements acting as controls', () => {
  test.each([
    ['button', 'Enter', 1],
    ['button', ' ', 1],
    ['link', 'Enter', 1],
    ['link', ' ', 0],
  ])('role=%s answers %j with %i click(s)', (role, name, clicks) => {
    document.body.innerHTML = `<div role="${role}" tabindex="0">x</div>`;
    const el = document.body.firstChild;
    const onClick = vi.fn();
    el.addEventListener('click', onClick);
    el.addEventListener('keydown', onActivationKeydown);
    key(el, name);
    expect(onClick).toHaveBeenCalledTimes(clicks);
  });

  test('the switch is a named checkbox with the switch role', () => {
    document.body.innerHTML = switchMarkup({ id: 's', label: 'Enable "x"', checked: true, data: { id: 'x' } });
    const input = document.getElementById('s');
    expect([input.type, input.getAttribute('role'), input.getAttribute('aria-label'), input.checked]).toEqual([
      'checkbox',
      'switch',
      'Enable "x"',
      true,
    ]);
    expect(input.dataset.id).toBe('x');
  });

  test('a redraw gives the focus to the replacement of the focused control', () => {
    const draw = (pressed) => {
      document.body.innerHTML = `<button data-group-id="g1">1</button><button data-group-id="g2" aria-pressed="${pressed}">2</button>`;
    };
    draw(false);
    document.querySelector('[data-group-id="g2"]').focus();
    redrawKeepingFocus(() => draw(true));
    expect(document.activeElement.getAttribute('aria-pressed')).toBe('true');
  });
});

describe('live regions', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('the toast stack is a polite live region before its first toast; errors are alerts', () => {
    const toast = new ToastManager();
    toast.attach();
    const stack = document.querySelector('.toast-container');
    expect([stack.getAttribute('aria-live'), stack.childElementCount]).toEqual(['polite', 0]);
    expect(toast.error('bad').getAttribute('role')).toBe('alert');
    expect(toast.success('fine').hasAttribute('role')).toBe(false);
    expect(document.querySelectorAll('.toast-container')).toHaveLength(1);
  });

  test('an announcement lands in the status region, also when repeated', () => {
    announce('Install: Completed');
    vi.runAllTimers();
    const region = document.getElementById('live-announcer');
    expect([region.getAttribute('role'), region.textContent]).toEqual(['status', 'Install: Completed']);
    announce('Install: Completed');
    expect(region.textContent).toBe('');
    vi.runAllTimers();
    expect(region.textContent).toBe('Install: Completed');
  });
});

describe('hero carousel', () => {
  let carousel;
  let stop;
  const activeIndex = () => Number(carousel.querySelector('.hero-carousel-slide.active').dataset.index);
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = heroCarousel([
      { url: 'a.png', type: 'image', caption: '' },
      { url: 'b.png', type: 'image', caption: '' },
      { url: 'c.png', type: 'image', caption: '' },
    ]);
    carousel = document.querySelector('.hero-carousel');
    stop = startCarousel(carousel, () => {});
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  test('advances by itself; hidden slides are out of the Tab order and the accessibility tree', () => {
    vi.advanceTimersByTime(SLIDE_INTERVAL_MS);
    expect(activeIndex()).toBe(1);
    const slides = [...carousel.querySelectorAll('.hero-carousel-slide')];
    expect(slides.map((s) => [s.tabIndex, s.hasAttribute('aria-hidden')])).toEqual([
      [-1, true],
      [0, false],
      [-1, true],
    ]);
    expect(carousel.querySelector('.hero-carousel-dot[aria-current]').dataset.index).toBe('1');
  });

  test.each([
    [
      'pointer over it',
      () => carousel.dispatchEvent(new MouseEvent('mouseenter')),
      () => carousel.dispatchEvent(new MouseEvent('mouseleave')),
    ],
    [
      'focus inside it',
      () => carousel.querySelector('.hero-carousel-dot').dispatchEvent(new FocusEvent('focusin', { bubbles: true })),
      () => carousel.querySelector('.hero-carousel-dot').dispatchEvent(new FocusEvent('focusout', { bubbles: true })),
    ],
  ])('stays while the %s, and goes on after', (_, enter, leave) => {
    enter();
    vi.advanceTimersByTime(SLIDE_INTERVAL_MS * 3);
    expect(activeIndex()).toBe(0);
    leave();
    vi.advanceTimersByTime(SLIDE_INTERVAL_MS);
    expect(activeIndex()).toBe(1);
  });

  test('the pause button stops it until pressed again and says what it will do', () => {
    const pause = carousel.querySelector('.hero-carousel-pause');
    const label = pause.getAttribute('aria-label');
    pause.click();
    expect(pause.getAttribute('aria-label')).not.toBe(label);
    vi.advanceTimersByTime(SLIDE_INTERVAL_MS * 3);
    expect(activeIndex()).toBe(0);
    pause.click();
    expect(pause.getAttribute('aria-label')).toBe(label);
    vi.advanceTimersByTime(SLIDE_INTERVAL_MS);
    expect(activeIndex()).toBe(1);
  });
});
