import { createApp } from 'vue'
import { createPinia } from 'pinia'
import './styles'
import App from './App.vue'
import { keepStillWhenHidden } from './page/stillWhenHidden'

keepStillWhenHidden()
createApp(App).use(createPinia()).mount('#app')
