{$CLEO .cs}
// Sample CLEO script: a larger minimap while driving.
0000: NOP
:MINIMAP
wait 500
jump @MINIMAP
