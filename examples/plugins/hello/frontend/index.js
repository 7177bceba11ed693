// The "hello" example plugin: a small greeting panel in a corner of the window.
// activate(context) receives the application's services; deactivate() undoes everything
// activate did, so that switching the plugin off takes effect at once.

const PANEL_ID = "hello-plugin-panel";
let stopListening = null;

async function loadSettings(context) {
  const url = `${context.api.getApiBase()}/plugins/${encodeURIComponent(context.pluginId)}/settings`;
  try {
    const response = await fetch(url);
    return response.ok ? await response.json() : {};
  } catch {
    return {};
  }
}

function draw(context, settings) {
  document.getElementById(PANEL_ID)?.remove();
  const panel = document.createElement("div");
  panel.id = PANEL_ID;
  panel.className = `hello-plugin-panel ${settings.corner === "left" ? "left" : ""}`;
  const shout = settings.shout === true || settings.shout === "true";
  const name = settings.greeting_name || "world";
  const text = document.createElement("span");
  text.className = "hello-plugin-greeting";
  // textContent, never innerHTML: settings are user text.
  text.textContent = context.t("helloPlugin.greeting", {
    name: shout ? name.toUpperCase() : name,
  });
  const close = document.createElement("button");
  close.type = "button";
  close.textContent = "×";
  close.title = context.t("helloPlugin.close");
  close.addEventListener("click", () => panel.remove());
  panel.append(text, close);
  document.body.append(panel);
}

export async function activate(context) {
  const settings = await loadSettings(context);
  draw(context, settings);
  // Redraw in the other language when the user switches it.
  stopListening = context.i18n.onLocaleChange(() => {
    if (document.getElementById(PANEL_ID)) draw(context, settings);
  });
}

export function deactivate() {
  stopListening?.();
  stopListening = null;
  document.getElementById(PANEL_ID)?.remove();
}
