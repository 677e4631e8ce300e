invoke ( 
"save"
 ) ; /* unterminated