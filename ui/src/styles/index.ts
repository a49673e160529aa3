// The look's foundation, loaded once by main.ts (and by component tests that need it).
import './base.css'
import './controls.css'
