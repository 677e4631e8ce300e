use crate::net::client;
use std::fs::{self, read as load};

mod commands;

fn main() {
    client::connect("primary");
    let _ = fs::read("a.txt");
    let _ = load("b.txt");
    tauri::Builder::default()
        .invoke_handler(tauri::generate_handler![commands::save, #[cfg(debug_assertions)] commands::debug, helper])
        .run();
}

#[tauri::command]
fn helper() {}
