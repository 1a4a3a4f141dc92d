var x = 1;
function f(a,b){ var u=a+b; window.open(u) }
f("a","b");
var