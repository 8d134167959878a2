// Keeps the status page current from /status.json without reloading it: the
// writers' state, owner, queue and progress with the estimated time left,
// the waiting jobs with their estimated starts, the connection counts, and
// the recent jobs when a job has ended. Without scripts the page's own refresh
// (status.html?interval=N) does the same by reloading.
(function () {
  'use strict';
  var live = document.getElementById('live');
  if (!live || !window.fetch) return;
  var seconds = parseInt(live.getAttribute('data-interval'), 10) || 5;
  var states = live.getAttribute('data-states').split('|');
  var leftWord = live.getAttribute('data-left');
  var updatedWord = live.getAttribute('data-updated');
  var unknownWord = live.getAttribute('data-unknown');

  function clock(s) {
    s = Math.max(0, s | 0);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
  }

  function setText(cell, text) {
    if (cell && cell.textContent !== text) cell.textContent = text;
  }

  function showProgress(cell, w) {
    if (!cell) return;
    cell.textContent = '';
    if (w.stateCode === 0) return;
    if (w.stateCode === 1) {
      var reserved = document.createElement('span');
      reserved.className = 'left';
      reserved.textContent = clock(w.secondsLeft);
      cell.appendChild(reserved);
      return;
    }
    var bar = document.createElement('progress');
    bar.max = 100;
    bar.value = w.percentDone;
    bar.textContent = w.percentDone + '%';
    cell.appendChild(bar);
    var percent = document.createElement('span');
    percent.className = 'percent';
    percent.textContent = ' ' + w.percentDone + '%';
    cell.appendChild(percent);
    if (w.secondsLeft > 0) {
      var left = document.createElement('span');
      left.className = 'left';
      left.textContent = ' ' + clock(w.secondsLeft) + ' ' + leftWord;
      cell.appendChild(left);
    }
  }

  function showWriters(writers) {
    writers.forEach(function (w) {
      var row = document.querySelector('#writers tr[data-writer="' + w.number + '"]');
      if (!row) return;
      row.className = 'state' + w.stateCode;
      setText(row.querySelector('.state'), states[w.stateCode] || w.state);
      setText(row.querySelector('.owner'), w.owner || '\u00a0');
      setText(row.querySelector('.queued'), String(w.queued));
      showProgress(row.querySelector('.progress'), w);
    });
  }

  // The waiting jobs' rows come from the page (translated); between two
  // changes of the line-up only their estimated starts move.
  function showWaiting(status) {
    var waiting = status.waitingJobs || [];
    var rows = document.querySelectorAll('#waitingJobs tr[data-job]');
    var same = rows.length === waiting.length;
    for (var i = 0; same && i < rows.length; ++i)
      same = rows[i].getAttribute('data-job') === String(waiting[i].number);
    if (!same) {
      return fetch('/status.html', { cache: 'no-store' }).then(function (r) { return r.text(); }).then(function (html) {
        var fresh = new DOMParser().parseFromString(html, 'text/html').getElementById('waitingJobs');
        var old = document.getElementById('waitingJobs');
        if (fresh && old) old.innerHTML = fresh.innerHTML;
      });
    }
    waiting.forEach(function (job, i) {
      setText(rows[i].querySelector('.rank'), String(job.rank));
      setText(rows[i].querySelector('.start'), job.startsIn === null ? unknownWord : clock(job.startsIn));
    });
    return Promise.resolve();
  }

  function showCounts(status) {
    var rows = document.querySelectorAll('#connects table tr');
    if (rows.length > 2) {
      setText(rows[1].children[1], String(status.connections.open));
      if (status.sessions.open !== null) setText(rows[2].children[1], String(status.sessions.open));
    }
  }

  // The history table comes from the page itself: its texts are translated.
  var newestJob = null;
  function showJobs(status) {
    var newest = status.lastJobs.length ? status.lastJobs[0].number : 0;
    if (newestJob === null) { newestJob = newest; return Promise.resolve(); }
    if (newest === newestJob) return Promise.resolve();
    newestJob = newest;
    return fetch('/status.html', { cache: 'no-store' }).then(function (r) { return r.text(); }).then(function (html) {
      var page = new DOMParser().parseFromString(html, 'text/html');
      ['history', 'statistics', 'store', 'projects'].forEach(function (id) {
        var fresh = page.getElementById(id), old = document.getElementById(id);
        if (fresh && old) old.innerHTML = fresh.innerHTML;
      });
    });
  }

  function tick() {
    fetch('/status.json', { cache: 'no-store' })
      .then(function (r) { return r.json(); })
      .then(function (status) {
        showWriters(status.writers);
        showCounts(status);
        return Promise.all([showWaiting(status), showJobs(status)]);
      })
      .then(function () {
        live.textContent = updatedWord + ' ' + new Date().toLocaleTimeString();
        live.setAttribute('data-updates', String((parseInt(live.getAttribute('data-updates'), 10) || 0) + 1));
      })
      .catch(function () { /* the server may be restarting: try again next time */ })
      .then(function () { setTimeout(tick, seconds * 1000); });
  }
  setTimeout(tick, seconds * 1000);
})();
