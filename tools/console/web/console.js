// The console's little script: served from the console itself (its content policy allows no
// other), and nothing works differently without it but the questions before a change.
'use strict';

// A form that changes the store asks first; the question is in its data-confirm attribute.
document.addEventListener('submit', (event) => {
  const question = event.target.dataset.confirm;
  if (question && !window.confirm(question)) event.preventDefault();
});

// A thumbnail that cannot be loaded after all says so, in place of a broken image.
document.addEventListener('error', (event) => {
  const image = event.target;
  if (!(image instanceof HTMLImageElement) || !image.classList.contains('thumb')) return;
  const note = document.createElement('span');
  note.className = 'damaged';
  note.textContent = 'screenshot cannot be shown';
  (image.closest('a') || image).replaceWith(note);
}, true);
