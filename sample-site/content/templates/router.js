// Follows a link of this forum inside the page: fetches the page, swaps the
// contents of #main-outlet and moves the address, without reloading.
(function () {
  'use strict';

  async function show(url, push) {
    const outlet = document.querySelector('#main-outlet');
    let response;
    try {
      response = await fetch(url, { credentials: 'same-origin', headers: { 'X-Outlet': '1' } });
    } catch (error) {
      location.href = url;
      return;
    }
    const page = new DOMParser().parseFromString(await response.text(), 'text/html');
    const next = page.querySelector('#main-outlet');
    if (!outlet || !next) {
      location.href = url;
      return;
    }
    outlet.innerHTML = next.innerHTML;
    document.title = page.title;
    if (push)
      history.pushState({}, '', url);
    window.scrollTo(0, 0);
  }

  document.addEventListener('click', (event) => {
    const link = event.target.closest && event.target.closest('a[href]');
    if (!link || event.defaultPrevented || event.button !== 0 || event.metaKey ||
        event.ctrlKey || event.shiftKey || event.altKey || (link.target && link.target !== '_self'))
      return;
    const url = new URL(link.href, location.href);
    if (url.origin !== location.origin || url.pathname.endsWith('.json') ||
        url.pathname.startsWith('/session/') || url.pathname.startsWith('/assets/'))
      return;
    event.preventDefault();
    show(url.href, true);
  });

  window.addEventListener('popstate', () => show(location.href, false));
})();
