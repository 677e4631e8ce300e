struct Store<T>(T);
impl<T> Store<T> {
    #[tauri::command]
    pub fn get(&self) -> Option<&T> { Self::inner(super::x::y(<T as Default>::default())) }
}
trait Named { fn name(&self) -> String { crate::util::name() } }
#[cfg(test)]
mod tests { #[test] fn t() { assert!(true); } }
mod inner { #![cfg(not(test))] use super::*; pub fn f() { ::std::process::exit(g::<u8>(1)); } }
