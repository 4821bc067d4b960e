'use strict';
// The phone page: records are sent to the ledger on the computer; one the
// computer cannot be reached for waits in localStorage and is sent later,
// under the id made for it here, so it lands exactly once.
(function () {
  const PendingKey = 'ledgerine.pending';
  const $ = (id) => document.getElementById(id);
  const fields = ['item', 'quantity', 'price', 'date'];
  let suggestTimer = 0;
  let flushing = false;

  function todayText(offset) {
    const d = new Date();
    d.setDate(d.getDate() + (offset || 0));
    const pad = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate());
  }

  function newSaveId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }

  function pending() {
    try {
      const list = JSON.parse(localStorage.getItem(PendingKey) || '[]');
      return Array.isArray(list) ? list : [];
    } catch (e) {
      return [];
    }
  }

  function keepPending(list) {
    localStorage.setItem(PendingKey, JSON.stringify(list));
    showPending();
  }

  function showPending() {
    const list = pending();
    const box = $('pending');
    box.replaceChildren();
    for (const record of list) {
      const li = document.createElement('li');
      const what = document.createElement('span');
      what.textContent = record.item + ' ' + record.quantity;
      const small = document.createElement('small');
      small.textContent = record.date + ' ' + record.category + ' 未发送';
      what.appendChild(small);
      const price = document.createElement('span');
      price.textContent = record.price;
      li.append(what, price);
      box.appendChild(li);
    }
    $('pending-box').hidden = list.length === 0;
  }

  function say(text) {
    $('status').textContent = text || '';
  }

  function online(yes) {
    $('connection').textContent = yes ? '已连接电脑' : '连不上电脑';
  }

  function clearErrors() {
    for (const name of fields) $(name + '-error').textContent = '';
  }

  // A request to the computer; a thrown error means it could not be reached.
  async function ask(path, options) {
    const response = await fetch(path, Object.assign({ credentials: 'same-origin', cache: 'no-store' }, options || {}));
    online(true);
    let body = {};
    try {
      body = await response.json();
    } catch (e) {
      body = {};
    }
    if (response.status === 401) $('unpaired').hidden = false;
    else $('unpaired').hidden = true;
    return { status: response.status, body: body };
  }

  function post(path, data) {
    return ask(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(data) });
  }

  async function loadDay() {
    const date = $('date').value || todayText(0);
    const category = $('category').value;
    let answer;
    try {
      answer = await ask('/api/day?date=' + encodeURIComponent(date) + '&category=' + encodeURIComponent(category));
    } catch (e) {
      online(false);
      return;
    }
    if (answer.status !== 200) return;
    const day = answer.body;
    const list = $('records');
    list.replaceChildren();
    for (const record of day.records) {
      const li = document.createElement('li');
      li.dataset.id = record.id;
      const what = document.createElement('span');
      what.textContent = record.item + ' ' + record.quantity;
      const small = document.createElement('small');
      small.textContent = [record.category, record.note, '编号 ' + record.id].filter((t) => t).join(' · ');
      what.appendChild(small);
      const amount = document.createElement('span');
      amount.className = 'amount';
      amount.textContent = record.amount;
      li.append(what, amount);
      list.appendChild(li);
    }
    $('day-title').textContent = (date === todayText(0) ? '今天' : date) + '的记录';
    $('total').textContent = '共 ' + day.records.length + ' 笔，合计 ' + day.total;
    $('budget').textContent = day.budget || '';
    const offered = $('categories');
    offered.replaceChildren();
    for (const category of day.categories || []) {
      const option = document.createElement('option');
      option.value = category;
      offered.appendChild(option);
    }
  }

  function readForm() {
    return {
      item: $('item').value,
      quantity: $('quantity').value,
      price: $('price').value,
      category: $('category').value,
      date: $('date').value,
      note: $('note').value,
    };
  }

  // What quick entry clears after a save: the date and the category stay.
  function clearForm() {
    for (const name of ['item', 'quantity', 'price', 'note']) $(name).value = '';
    hideSuggestions();
    $('item').focus();
  }

  // The words of the computer's checks, said here before anything is sent.
  function localErrors(record) {
    const errors = {};
    if (!record.item) errors.item = '类型不能为空';
    if (!record.quantity) errors.quantity = '数量不能为空';
    if (!record.price) errors.price = '价格不能为空';
    if (!record.date) errors.date = '日期不对：请选一个日期。';
    return errors;
  }

  function showErrors(errors) {
    let first = null;
    for (const name of fields) {
      const text = errors[name] || '';
      $(name + '-error').textContent = text;
      if (text && !first) first = name;
    }
    if (first) $(first).focus();
    return first !== null;
  }

  // Sends what waits, oldest first, until the computer cannot be reached.
  async function flush() {
    if (flushing) return;
    flushing = true;
    try {
      let sent = false;
      for (;;) {
        const list = pending();
        if (list.length === 0) break;
        const record = list[0];
        let answer;
        try {
          answer = await post('/api/save', record);
        } catch (e) {
          online(false);
          break;
        }
        if (answer.status === 401 || answer.status === 429 || answer.status >= 500) break;
        keepPending(pending().filter((r) => r.saveId !== record.saveId));
        sent = true;
        if (answer.status === 200) say(answer.body.message);
        else say('一条未发送的记录没有被接受：' + (answer.body.message || '') + '（' + record.item + '）');
      }
      if (sent) await loadDay();
    } finally {
      flushing = false;
    }
  }

  async function save(event) {
    event.preventDefault();
    clearErrors();
    const record = readForm();
    if (showErrors(localErrors(record))) {
      say('还没有保存：请补全标出的栏目。');
      return;
    }
    record.saveId = newSaveId();
    let answer;
    try {
      answer = await post('/api/save', record);
    } catch (e) {
      // Kept on the phone under its id: sent once the computer answers again.
      online(false);
      keepPending(pending().concat([record]));
      clearForm();
      say('未发送：连上电脑后会自动发送。');
      return;
    }
    if (answer.status === 200) {
      clearForm();
      say(answer.body.message);
      await loadDay();
    } else if (answer.status === 422) {
      showErrors(answer.body.errors || {});
      say(answer.body.message);
    } else {
      say(answer.body.message || '没有保存：请稍后再试。');
    }
  }

  async function undo() {
    try {
      const answer = await post('/api/undo', {});
      say(answer.body.message || '');
      await loadDay();
    } catch (e) {
      online(false);
      say('连不上电脑：撤销要等连上后再按。');
    }
  }

  function hideSuggestions() {
    $('suggestions').hidden = true;
    $('suggestions').replaceChildren();
  }

  function take(suggestion) {
    $('item').value = suggestion.item;
    $('quantity').value = suggestion.quantity;
    $('price').value = suggestion.price;
    if (suggestion.category) $('category').value = suggestion.category;
    hideSuggestions();
    clearErrors();
    $('quantity').focus();
    $('quantity').select();
  }

  async function suggest() {
    const typed = $('item').value;
    if (!typed) {
      hideSuggestions();
      return;
    }
    let answer;
    try {
      answer = await ask('/api/suggest?q=' + encodeURIComponent(typed));
    } catch (e) {
      online(false);
      return;
    }
    if (answer.status !== 200 || $('item').value !== typed) return;
    const list = $('suggestions');
    list.replaceChildren();
    for (const suggestion of answer.body.items) {
      const li = document.createElement('li');
      li.setAttribute('role', 'option');
      li.className = 'suggestion';
      li.textContent = suggestion.item;
      const detail = document.createElement('span');
      detail.textContent = suggestion.quantity + ' ' + suggestion.price + ' ' + suggestion.category;
      li.appendChild(detail);
      li.addEventListener('mousedown', (event) => event.preventDefault());
      li.addEventListener('click', () => take(suggestion));
      list.appendChild(li);
    }
    list.hidden = answer.body.items.length === 0;
  }

  $('date').value = todayText(0);
  $('entry').addEventListener('submit', save);
  $('undo').addEventListener('click', undo);
  $('today').addEventListener('click', () => { $('date').value = todayText(0); loadDay(); });
  $('yesterday').addEventListener('click', () => { $('date').value = todayText(-1); loadDay(); });
  $('date').addEventListener('change', loadDay);
  $('category').addEventListener('change', loadDay);
  $('item').addEventListener('input', () => {
    $('item-error').textContent = '';
    clearTimeout(suggestTimer);
    suggestTimer = setTimeout(suggest, 120);
  });
  $('item').addEventListener('blur', () => setTimeout(hideSuggestions, 150));
  for (const name of ['quantity', 'price']) $(name).addEventListener('input', () => { $(name + '-error').textContent = ''; });
  window.addEventListener('online', flush);
  setInterval(() => { if (pending().length) flush(); }, 3000);
  showPending();
  loadDay().then(flush);
})();
