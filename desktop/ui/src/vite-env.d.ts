/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_QUORVANE_ID_URL?: string;
  readonly VITE_QUORVANE_ID_ANON_KEY?: string;
  readonly VITE_QUORVANE_COMMUNITY_URL?: string;
  readonly VITE_QUORVANE_GITHUB_OAUTH_CLIENT_ID?: string;
  readonly VITE_QUORVANE_COMPANION_URL?: string;
  readonly VITE_QUORVANE_WEBSITE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
