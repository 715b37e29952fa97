// A reload of the screen's tab: the page took the token out of the address when it first read
// it and kept it for this tab alone, so the tab opens the screen again with it. Any other tab
// (or a copied address) is told to open the address ondrel printed.
'use strict';

(() => {
  const token = sessionStorage.getItem('ondrel.screenToken');
  if (token && /^[0-9a-f]+$/.test(token)) location.replace('/?token=' + token);
})();
