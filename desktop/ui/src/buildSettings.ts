// Settings fixed when the interface is built (Vite env), with safe defaults: an unset identity service
// leaves sign-in "not configured" (the gate then asks for it), an unset community link opens nothing.

const env = import.meta.env;

export const buildSettings = {
  idUrl: (env.VITE_QUORVANE_ID_URL ?? "").trim(),
  idAnonKey: (env.VITE_QUORVANE_ID_ANON_KEY ?? "").trim(),
  communityUrl: (env.VITE_QUORVANE_COMMUNITY_URL ?? "").trim(),
  // The OAuth application GitHub sign-in goes through; none: Connect says sign-in is not set up.
  githubOauthClientId: (env.VITE_QUORVANE_GITHUB_OAUTH_CLIENT_ID ?? "").trim(),
  // The collaboration companion (token and invitation endpoints) and the product website.
  companionUrl: (env.VITE_QUORVANE_COMPANION_URL ?? "").trim(),
  websiteUrl: (env.VITE_QUORVANE_WEBSITE_URL ?? "").trim(),
};
