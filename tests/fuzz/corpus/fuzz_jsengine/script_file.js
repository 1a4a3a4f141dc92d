var u="/x/a.html";
function f(n){ var v='/v/'+n; window.open(v); }
function g(a,b){ f(x+a+y); document.location='/g/'+a+b; }
window.open(u);
document.location='/refused/z.html';
g('1','2')
