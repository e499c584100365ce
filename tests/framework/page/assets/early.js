// A classic script ahead of everything else in the document, so it hears the
// security policy violations that parsing the document itself causes (the
// module script runs only after parsing).
window.__violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
