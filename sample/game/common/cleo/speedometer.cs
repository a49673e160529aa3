{$CLEO .cs}
// Sample CLEO script: shows the vehicle's speed in km/h.
0000: NOP
:SPEEDOMETER
wait 250
jump @SPEEDOMETER
