{$CLEO .cs}
// Sample mod script: classic engine sounds.
0000: NOP
