// Loaded from the embedded pages: allowed by the content policy.
window.scriptExterne = true;
