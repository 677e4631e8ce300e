// Places the grammar refuses as written and reads once mended.
fn f(raw: &Raw) -> Result<(), E> {
    let v = try!(decode(&raw::Index(1)));
    if input.peek(Token![~]) { g(); }
    let c = async move |x| h(x);
    match t { L { #[cfg(a)] inner: x, .. } => k(), }
    Ok(())
}
macro_rules! m { ([$]) => { $ }; }
struct S where E: Send;
struct N<const D: usize = 3>;
unsafe extern "C" { safe fn ext(); }
