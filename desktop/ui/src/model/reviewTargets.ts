// Which pull request each review agent's pane reviews: filled when a review workspace starts its agent, and
// again for the first pane of a saved review workspace when it is restored. Lives for the page.
export const reviewTargets = new Map<string, { repo: string; number: number }>();
